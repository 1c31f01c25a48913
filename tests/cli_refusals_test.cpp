// SPDX-License-Identifier: BSD-2-Clause
// Refuse before asking: every input the user has to correct ends the run with exit status 2
// and says what to correct, before any secret is asked for and before the key is reached.
#include <gtest/gtest.h>

#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

class CliRefusals : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.running()) << "the daemon did not start"; }
  TempFolder dir_;
  Daemon daemon_{dir_};
};

// On a terminal, so that a secret left out would be asked for: a run that asks waits for an
// answer that never comes and is ended after a few seconds (a generous bound: a refusal comes
// at once).
TEST_F(CliRefusals, EveryInputToCorrectIsRefusedBeforeAnyPrompt) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"read", "-a", "2040", "-n", "8"}, "read: address 2040 is outside the user memory"},
      {{"read", "-a", "-1", "-n", "4"}, "read: address -1 is outside the user memory"},
      {{"read", "-a", "5000", "-n", "1"}, "read: address 5000 is outside the user memory"},
      {{"read", "-a", "2030", "-n", "8"}, "8 bytes at 2030 do not fit in the user memory"},
      {{"read", "-a", "0", "-n", "0"}, "0 bytes at 0 do not fit"},
      {{"write", "-a", "2030", "--text", "hello"}, "5 bytes at 2030 do not fit"},
      {{"write", "-a", "3000", "--hex", "00"}, "write: address 3000 is outside the user memory"},
      {{"key-sm2", "store", "--x", "00", "--y", "00"}, "--x"},
      {{"key-sm2", "decrypt", "--hex", "0011"}, "not a ciphertext of the key's pieces"},
      {{"mode", "is-read-only", "E"}, "E is not a drive: give its letter and a colon, like E:"},
      {{"--key", "foo", "read", "-a", "0", "-n", "4"}, "--key foo: no key has this path"},
      {{"--key", "-1", "info"}, "--key -1: no key has this path"},
      {{"--key", "F:", "read", "-a", "0", "-n", "4"}, "--key F:: no key disk is on this drive"},
      {{"--key", "E:", "read", "-a", "0", "-n", "4"},
       "read: the key's memory is reached over its HID face, not its disk"},
      {{"--key", "\\\\.\\E:", "write", "-a", "0", "--text", "hi"},
       "write: the key's memory is reached over its HID face, not its disk"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--emulator", daemon_.socket()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunOnTerminal(kTool, args, 10);
    const std::string line = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, 2) << line << "\n" << run.Describe();
    EXPECT_NE(run.out.find(c.said), std::string::npos) << line << "\n" << run.out;
    for (const char* prompt : {"password: ", "PIN: ", "private key: "}) {
      EXPECT_EQ(run.out.find(prompt), std::string::npos) << line << " asked first\n" << run.out;
    }
  }
}

// A --key that names no key lists the keys there are.
TEST_F(CliRefusals, AKeyThatNamesNoKeyListsTheKeys) {
  ToolRun run =
      RunProgram(kTool, {"--emulator", daemon_.socket(), "--json", "--key", "foo", "info"});
  EXPECT_EQ(run.status, 2) << run.Describe();
  const std::string message = run.Json()["error"].value("message", "");
  EXPECT_NE(message.find("the keys are 0 (5152424C00000001) /dev/hidraw0 /dev/sdc"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace quorbel::test::tool
