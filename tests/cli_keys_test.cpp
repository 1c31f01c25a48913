// SPDX-License-Identifier: BSD-2-Clause
// How quorbel names keys: list shows each key once with its faces and device nodes, and --key
// takes a number, an identity or a device node as well as a path.
#include <gtest/gtest.h>

#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

class CliKeys : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.running()) << "the daemon did not start"; }
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--emulator", daemon_.socket()});
    return RunProgram(kTool, args);
  }
  TempFolder dir_;
  Daemon daemon_{dir_};
};

TEST_F(CliKeys, ListShowsOneKeyWithBothFacesAndTheirNodes) {
  ToolRun run = Tool({"list"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.out,
            "key 0: identity 5152424C00000001, version 35\n"
            "  HID device  /dev/hidraw0\n"
            "  key disk    \\\\.\\E:  (/dev/sdc)\n"
            "1 key: a key shows as a HID device and, unless HID-only, as a key disk.\n"
            "Choose one with --key and its number, its identity, a path or a device node.\n");
  nlohmann::json j = Tool({"--json", "list"}).Json();
  EXPECT_EQ(j["found"], 1) << j.dump();
  EXPECT_EQ(j["keys"][0]["faces"][0]["node"], "/dev/hidraw0") << j.dump();
  EXPECT_EQ(j["keys"][0]["faces"][1]["node"], "/dev/sdc") << j.dump();
  EXPECT_EQ(j["disks"][0]["path"], "\\\\.\\E:") << j.dump();
}

// Each form reaches the key; the disk's forms reach it over its disk (is-read-only reads the
// drive from the path --key became).
TEST_F(CliKeys, EveryFormOfKeyReachesTheKey) {
  struct Case {
    std::string key;
    std::string drive;  // what is-read-only asks about, "" for a HID path
  } cases[] = {{"0", ""},
               {"5152424C00000001", ""},
               {"5152424c00000001", ""},
               {"/dev/hidraw0", ""},
               {"/dev/sdc", "E:"},
               {"\\\\.\\E:", "E:"},
               {"E:", "E:"},
               {"e:", "E:"}};
  for (const Case& c : cases) {
    ToolRun info = Tool({"--json", "--key", c.key, "info"});
    EXPECT_EQ(info.status, 0) << c.key << "\n" << info.Describe();
    EXPECT_EQ(info.Json()["id"], "5152424C00000001") << c.key;
    ToolRun mode = Tool({"--json", "--key", c.key, "mode", "is-read-only"});
    if (c.drive.empty()) {
      EXPECT_EQ(mode.status, 2) << c.key << "\n" << mode.Describe();
    } else {
      EXPECT_EQ(mode.status, 0) << c.key << "\n" << mode.Describe();
      EXPECT_EQ(mode.Json()["drive"], c.drive) << c.key;
    }
  }
}

TEST_F(CliKeys, AnUnknownKeyIsAUsageErrorNamingWhatWasTried) {
  struct Case {
    std::string key;
    std::string said;
  } cases[] = {
      {"1", "--key 1: there is no key 1; the keys are 0 (5152424C00000001) /dev/hidraw0 /dev/sdc"},
      {"0000000000000002", "--key 0000000000000002: no key has this identity"},
      {"/dev/hidraw3", "--key /dev/hidraw3: no key has this device node"},
      {"/dev/sdz", "--key /dev/sdz: no key has this device node"},
      {"foo", "--key foo: no key has this path; the keys are 0 (5152424C00000001)"},
      {"-1", "--key -1: no key has this path"},
      {"G:", "--key G:: no key disk is on this drive"},
  };
  for (const Case& c : cases) {
    ToolRun run = Tool({"--key", c.key, "info"});
    EXPECT_EQ(run.status, 2) << c.key << "\n" << run.Describe();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.Describe();
  }
}

// A face that does not answer has no identity to be grouped by: it stands alone, and the
// numbers follow list's order.
TEST_F(CliKeys, AFaceThatDoesNotAnswerIsAKeyOfItsOwn) {
  ToolRun ctl = RunProgram(kDaemon, {"ctl", "--socket", daemon_.socket(), "fail", "hid0",
                                     "get_feature", "--times", "always"});
  ASSERT_EQ(ctl.status, 0) << ctl.Describe();
  ToolRun run = Tool({"list"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.out,
            "key 0: does not answer\n"
            "  HID device  /dev/hidraw0  does not answer: RC_RECEIVE_FAILED\n"
            "key 1: identity 5152424C00000001, version 35\n"
            "  key disk    \\\\.\\E:  (/dev/sdc)\n"
            "2 keys: a key shows as a HID device and, unless HID-only, as a key disk.\n"
            "Choose one with --key and its number, its identity, a path or a device node.\n");
  ToolRun second = Tool({"--json", "--key", "1", "info"});
  ASSERT_EQ(second.status, 0) << second.Describe();
  EXPECT_EQ(second.Json()["id"], "5152424C00000001");
  EXPECT_EQ(Tool({"--json", "--key", "5152424C00000001", "mode", "is-read-only"}).Json()["drive"],
            "E:");
}

}  // namespace
}  // namespace quorbel::test::tool
