// SPDX-License-Identifier: BSD-2-Clause
// How quorbel names keys: list shows each key once with its faces and device nodes, and --key
// takes a number, an identity or a device node as well as a path.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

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

namespace quorbel::test::tool {
namespace {

// The machine README.md shows for --machine: the JSON block that follows it.
std::string ReadmeMachine() {
  std::ifstream in(std::string(QUORBEL_SOURCE_DIR) + "/README.md");
  std::string line, block;
  bool after = false, inside = false;
  while (std::getline(in, line)) {
    if (line.find("**`--machine FILE`**") != std::string::npos) after = true;
    if (after && !inside && line.find("```json") != std::string::npos) {
      inside = true;
    } else if (inside && line.find("```") != std::string::npos) {
      return block;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return "";
}

class CliTwoKeys : public testing::Test {
 protected:
  // A daemon serving `machine`; false when it did not start.
  bool Serve(const std::string& machine) {
    std::ofstream(dir_ / "machine.json") << machine;
    daemon_.emplace(dir_, std::vector<std::string>{"--machine", dir_ / "machine.json"});
    return daemon_->running();
  }
  ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--emulator", daemon_->socket(), "--json"});
    return RunProgram(kTool, args);
  }
  TempFolder dir_;
  std::optional<Daemon> daemon_;
};

// Two keys are two keys: each its own identity, listed apart, each reached by its number.
TEST_F(CliTwoKeys, TheReadmesTwoKeyMachineListsTwoKeys) {
  const std::string machine = ReadmeMachine();
  ASSERT_FALSE(machine.empty()) << "no machine in README.md";
  ASSERT_TRUE(Serve(machine)) << machine;
  nlohmann::json list = Tool({"list"}).Json();
  ASSERT_EQ(list["found"], 2) << list.dump();
  EXPECT_EQ(list["keys"][0]["id"], "5152424C00000001") << list.dump();
  EXPECT_EQ(list["keys"][0]["faces"].size(), 2u) << list.dump();
  EXPECT_EQ(list["keys"][1]["id"], "5152424C00000002") << list.dump();
  EXPECT_EQ(list["keys"][1]["faces"].size(), 1u) << list.dump();
  for (const auto& [key, id] : {std::pair{"0", "5152424C00000001"}, {"1", "5152424C00000002"}}) {
    ToolRun info = Tool({"--key", key, "info"});
    ASSERT_EQ(info.status, 0) << info.Describe();
    EXPECT_EQ(info.Json()["id"], id) << key;
  }
}

// Keys given the same identity on purpose still stand apart: two HID faces are never one key.
TEST_F(CliTwoKeys, TwoHidFacesAreNeverOneKey) {
  ASSERT_TRUE(Serve(R"({"keys": [{"name": "a", "identity": "0102030405060708"},
                                 {"name": "b", "identity": "0102030405060708"}],
                        "hid": [{"key": "a"}, {"key": "b"}],
                        "drives": [{"letter": "E", "key": "a"}]})"));
  nlohmann::json list = Tool({"list"}).Json();
  ASSERT_EQ(list["found"], 2) << list.dump();
  EXPECT_EQ(list["keys"][0]["faces"].size(), 2u) << list.dump();
  EXPECT_EQ(list["keys"][1]["faces"][0]["node"], "/dev/hidraw1") << list.dump();
  EXPECT_EQ(Tool({"--key", "1", "info"}).Json()["id"], "0102030405060708");
}

TEST_F(CliTwoKeys, AnIdentityOfTheWrongFormIsRefused) {
  for (const char* identity : {"\"01\"", "\"0102030405060708AA\"", "\"zz02030405060708\"", "7"}) {
    std::ofstream(dir_ / "bad.json") << R"({"keys": [{"identity": )" << identity << "}]}";
    ToolRun run =
        RunProgram(kDaemon, {"--socket", dir_ / "bad.sock", "--machine", dir_ / "bad.json"});
    EXPECT_EQ(run.status, 1) << identity << "\n" << run.Describe();
    EXPECT_NE(run.err.find("keys[0]: identity"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace quorbel::test::tool
