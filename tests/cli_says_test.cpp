// SPDX-License-Identifier: BSD-2-Clause
// The tool says what the key does: the clear tail of a text cipher, a PIN refused for either
// of its two reasons, and how an emulated key gets back to its factory state.
#include <gtest/gtest.h>

#include "emulator/key_state.h"
#include "support/hex.h"
#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

const std::string kPin(emu::kFactoryPin.begin(), emu::kFactoryPin.end());
const std::string kPassword = ToHex(emu::kFactoryWritePassword.data(), 4) + ":" +
                              ToHex(emu::kFactoryWritePassword.data() + 4, 4);
const std::string kReadPassword = ToHex(emu::kFactoryReadPassword.data(), 4) + ":" +
                                  ToHex(emu::kFactoryReadPassword.data() + 4, 4);
const std::string kCipherKey = "00112233445566778899AABBCCDDEEFF";

class CliSays : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.running()) << "the daemon did not start"; }
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--emulator", daemon_.socket(), "--json"});
    return RunProgram(kTool, args);
  }
  nlohmann::json Ok(const std::vector<std::string>& args) {
    ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << "\n" << run.Describe();
    return run.Json();
  }
  TempFolder dir_;
  Daemon daemon_{dir_};
};

// The key encrypts whole blocks of the text and its terminator; what follows the last one stays
// as it was, which the tool says, and --pad avoids.
TEST_F(CliSays, ATextsClearTailIsSaidAndPadEncryptsIt) {
  Ok({"cipher", "load", "-k", kCipherKey});
  const std::string text = "my pin is 4321";  // 15 bytes with its terminator: 7 after a block
  const std::string tailHex =
      ToHex(reinterpret_cast<const std::uint8_t*>(text.data()) + 8, 6) + "00";

  ToolRun bare = Tool({"cipher", "encrypt", "--text", text});
  ASSERT_EQ(bare.status, 0) << bare.Describe();
  nlohmann::json j = bare.Json();
  EXPECT_EQ(j["clear_tail"], 7) << j.dump();
  EXPECT_EQ(j["ciphertext"], j["hex"]) << j.dump();
  const std::string hex = j.value("hex", "");
  EXPECT_TRUE(hex.ends_with(tailHex)) << hex << " leaks no " << tailHex << "?";
  EXPECT_NE(bare.err.find("the last 7 bytes"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("NOT encrypted"), std::string::npos) << bare.err;

  ToolRun padded = Tool({"cipher", "encrypt", "--text", text, "--pad"});
  ASSERT_EQ(padded.status, 0) << padded.Describe();
  const std::string sealed = padded.Json().value("hex", "");
  EXPECT_EQ(padded.Json()["clear_tail"], 0);
  EXPECT_EQ(sealed.size(), 32u) << sealed;
  EXPECT_EQ(sealed.find(tailHex), std::string::npos) << sealed;
  EXPECT_EQ(padded.err, "");
  EXPECT_EQ(Ok({"cipher", "decrypt", "--hex", sealed, "-k", kCipherKey})["text"], text);

  // A text whose terminator ends a block has no clear tail.
  EXPECT_EQ(Ok({"cipher", "encrypt", "--text", "1234567"})["clear_tail"], 0);
  EXPECT_EQ(Tool({"cipher", "encrypt", "--block", "0011223344556677", "--pad"}).status, 2);
  ToolRun help = RunProgram(kTool, {"cipher", "encrypt", "--help"});
  EXPECT_NE(help.out.find("left in the clear"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--pad"), std::string::npos) << help.out;
}

// A locked PIN is refused as a wrong one is: the tool names both, and ctl reset brings the key
// back to its factory state, data wiped.
TEST_F(CliSays, ALockedPinIsNamedAndCtlResetRecoversTheKey) {
  Ok({"write", "-a", "0", "--text", "kept", "-p", kPassword});
  Ok({"key-sm2", "keygen", "--force"});
  for (int i = 0; i < 6; ++i) {
    ToolRun wrong = Tool({"key-sm2", "pin", "--pin", "wrong", "--new-pin", "x"});
    EXPECT_EQ(wrong.status, 1) << wrong.Describe();
    EXPECT_EQ(wrong.Json()["error"]["code"], -24) << wrong.out;
    EXPECT_EQ(wrong.Json()["error"]["hint"],
              "refused: wrong PIN, or locked after too many wrong tries")
        << wrong.out;
  }
  ToolRun locked = Tool({"key-sm2", "sign", "-m", "m", "--pin", kPin});
  EXPECT_EQ(locked.status, 1) << "the right PIN still works: was the key not locked?";

  ToolRun reset = RunProgram(kDaemon, {"ctl", "--socket", daemon_.socket(), "reset", "key0"});
  ASSERT_EQ(reset.status, 0) << reset.Describe();
  EXPECT_EQ(Tool({"key-sm2", "pubkey"}).Json()["error"]["name"], "RC_STATUS_MARK")
      << "the key pair outlived the reset";
  Ok({"key-sm2", "keygen", "--force"});
  Ok({"key-sm2", "sign", "-m", "m", "--pin", kPin});
  EXPECT_EQ(Ok({"read", "-a", "0", "-n", "4", "-p", kReadPassword})["hex"], "00000000");

  ToolRun unknown = RunProgram(kDaemon, {"ctl", "--socket", daemon_.socket(), "reset", "key9"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("no key named \"key9\""), std::string::npos) << unknown.err;
}

TEST_F(CliSays, ResetSaysItKeepsTheKeysData) {
  ToolRun help = RunProgram(kTool, {"reset", "--help"});
  EXPECT_NE(help.out.find("it keeps its data"), std::string::npos) << help.out;
  ToolRun run = RunProgram(kTool, {"--emulator", daemon_.socket(), "reset"});
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_NE(run.out.find("its data is as it was"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quorbel::test::tool
