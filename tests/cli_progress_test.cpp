// SPDX-License-Identifier: BSD-2-Clause
// The progress line of long key operations: shown on a terminal once its wait has passed,
// never with --quiet or off a terminal; and the piecewise calls behind it give the bytes one
// call gives. The wait is set through QUORBEL_PROGRESS_AFTER_MS (none, or an hour), so that
// what shows does not depend on how fast the machine or the build is.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

// Several runs of pieces (the tool calls the library for 16 at a time), so that the line is
// drawn while the work goes on and again at its end.
constexpr std::size_t kLongInput = 64 * 128;
const std::vector<std::string> kShowAtOnce = {"QUORBEL_PROGRESS_AFTER_MS=0"};
const std::vector<std::string> kWaitAnHour = {"QUORBEL_PROGRESS_AFTER_MS=3600000"};

class CliProgress : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.running()) << "the daemon did not start";
    ToolRun keygen = Tool({"key-sm2", "keygen", "--force"});
    ASSERT_EQ(keygen.status, 0) << keygen.Describe();
  }
  std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), {"--emulator", daemon_.socket()});
    return args;
  }
  ToolRun Tool(std::vector<std::string> args) { return RunProgram(kTool, With(std::move(args))); }
  // A file of `size` bytes of text (no NUL, so that the text form reads it whole).
  std::string Input(std::size_t size) {
    std::string text;
    std::mt19937 random(7);
    for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    std::ofstream(dir_ / "plain") << text;
    return text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  TempFolder dir_;
  Daemon daemon_{dir_};
};

TEST_F(CliProgress, ALongEncryptionShowsItsProgressOnATerminal) {
  Input(kLongInput);
  ToolRun run = RunOnTerminal(
      kTool, With({"key-sm2", "encrypt", "--file", dir_ / "plain", "--out", dir_ / "cipher"}), {},
      kRunSeconds, kShowAtOnce);
  ASSERT_EQ(run.status, 0) << run.out;
  std::size_t first = run.out.find("\rencrypting on the key: 2.0 KiB of 8.0 KiB, 16/64 pieces, ");
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" s left\033[K", first), std::string::npos) << run.out;
  // The last line says all was done, and ends with a newline before the command's own output.
  EXPECT_NE(run.out.find("\rencrypting on the key: 8.0 KiB of 8.0 KiB, 64/64 pieces, "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("/s\033[K\r\n14400 ciphertext bytes written to: "), std::string::npos)
      << run.out;
}

// No line shows for work that ends within the wait (a quick command stays silent), with
// --quiet, or when standard error is no terminal.
TEST_F(CliProgress, NoProgressWithinTheWaitWithQuietOrOffATerminal) {
  Input(kLongInput);
  struct Case {
    const char* name;
    std::vector<std::string> flags, settings;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {"within the wait", {}, kWaitAnHour, true},
      {"quiet", {"--quiet"}, kShowAtOnce, true},
      {"no terminal", {}, kShowAtOnce, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(),
                {"key-sm2", "encrypt", "--file", dir_ / "plain", "--out", dir_ / "cipher"});
    ToolRun run = c.terminal ? RunOnTerminal(kTool, With(args), {}, kRunSeconds, c.settings)
                             : RunProgram(kTool, With(args), {.environment = c.settings});
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.Describe();
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, "14400 ciphertext bytes written to: " + dir_ / "cipher" +
                           (c.terminal ? "\r\n" : "\n"))
        << c.name;
  }
}

// Encryption and decryption go in runs of pieces: whatever the sizes around the runs' and the
// pieces' bounds, the buffer form and the text form give back every byte.
TEST_F(CliProgress, PiecewiseCallsGiveTheBytesOfOneCall) {
  for (std::size_t size : {1u, 127u, 128u, 129u, 2047u, 2048u, 2049u, 16u * 128 * 3 + 5}) {
    std::string plain = Input(size);
    ToolRun enc = Tool({"key-sm2", "encrypt", "--file", dir_ / "plain", "--out", dir_ / "cipher"});
    ASSERT_EQ(enc.status, 0) << size << "\n" << enc.Describe();
    std::size_t pieces = (size + 127) / 128;
    EXPECT_EQ(Read("cipher").size(), size + 97 * pieces) << size;
    ToolRun dec = Tool({"key-sm2", "decrypt", "--file", dir_ / "cipher", "--pin",
                        "0000000000000000", "--out", dir_ / "back"});
    ASSERT_EQ(dec.status, 0) << size << "\n" << dec.Describe();
    EXPECT_EQ(Read("back"), plain) << size;
    ToolRun whole = Tool({"--json", "key-sm2", "decrypt", "--text", "--file", dir_ / "cipher",
                          "--pin", "0000000000000000"});
    ASSERT_EQ(whole.status, 0) << size << "\n" << whole.Describe();
    EXPECT_EQ(whole.Json()["text"], plain) << size;
  }
}

}  // namespace
}  // namespace quorbel::test::tool
