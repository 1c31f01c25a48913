// SPDX-License-Identifier: BSD-2-Clause
// One emulator address for everyone: the daemon, its control commands, the tool and doctor find
// the same socket by the same rule (the command line, else QUORBEL_EMULATOR, else the default),
// and a socket left by a killed daemon is said as such.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

class CliAddress : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "no temporary folder"; }
  void TearDown() override {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      WaitFor(daemon_, 10);
    }
  }
  // The daemon with `args` and `settings`, once `socket` shows; false when it does not.
  bool StartDaemon(const std::vector<std::string>& args, const std::vector<std::string>& settings,
                   const std::string& socket) {
    daemon_ = Spawn(kDaemon, args, settings, kDevNull, kDevNull, kKeep);
    for (int i = 0; i < 1000 && daemon_ > 0 && !std::filesystem::exists(socket); ++i) usleep(10000);
    return daemon_ > 0 && std::filesystem::exists(socket);
  }
  ToolRun Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& settings) {
    return RunProgram(program, args, RunWith{.environment = settings});
  }

  TempFolder dir_;
  pid_t daemon_ = -1;
};

// Without a socket named anywhere, all of them take the default in the runtime folder (a
// private one here, as the /tmp fallback would be shared with every run of this user).
TEST_F(CliAddress, TheDaemonCtlToolAndDoctorMeetAtTheDefault) {
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.path(), "QUORBEL_EMULATOR="};
  const std::string socket = dir_ / "quorbel-emulator.sock";
  ASSERT_TRUE(StartDaemon({}, env, socket)) << "the daemon did not listen on " << socket;

  ToolRun list = Run(kTool, {"--json", "--emulator", "list"}, env);
  ASSERT_EQ(list.status, 0) << list.Describe();
  EXPECT_EQ(list.Json()["found"], 1) << list.out;
  ToolRun state = Run(kDaemon, {"ctl", "state"}, env);
  EXPECT_EQ(state.status, 0) << state.Describe();
  nlohmann::json doctor = Run(kTool, {"--json", "doctor"}, env).Json();
  EXPECT_EQ(doctor["emulator_socket"]["path"], socket) << doctor.dump();
  EXPECT_EQ(doctor["emulator_socket"]["state"], "this user's") << doctor.dump();
}

// Without a runtime folder the tool and doctor look where the daemon listens: in the user's
// private folder under /tmp, not beside it.
TEST_F(CliAddress, WithoutARuntimeFolderTheToolLooksInTheDaemonsFolder) {
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=", "QUORBEL_EMULATOR="};
  nlohmann::json doctor = Run(kTool, {"--json", "doctor"}, env).Json();
  const std::string path = doctor["emulator_socket"].value("path", "");
  EXPECT_TRUE(path.starts_with("/tmp/quorbel-emulator-") &&
              path.ends_with("/quorbel-emulator.sock"))
      << doctor.dump();
  ToolRun list = Run(kTool, {"--emulator", "list"}, env);
  if (list.status != 0) {  // a daemon of this user's may be running there
    EXPECT_NE(list.err.find(path), std::string::npos) << list.Describe();
  }
  ToolRun help = Run(kDaemon, {"--help"}, env);
  EXPECT_NE(help.out.find("/tmp/quorbel-emulator-<user>/"), std::string::npos) << help.out;
}

// QUORBEL_EMULATOR names the socket for the daemon and ctl as for the tool; a socket on the
// command line goes before it, for every program alike.
TEST_F(CliAddress, OneRuleNamesTheSocketForEveryProgram) {
  const std::string socket = dir_ / "named.sock";
  const std::vector<std::string> named = {"QUORBEL_EMULATOR=" + socket};
  ASSERT_TRUE(StartDaemon({}, named, socket)) << "the daemon ignored QUORBEL_EMULATOR";

  EXPECT_EQ(Run(kDaemon, {"ctl", "state"}, named).status, 0);
  ToolRun list = Run(kTool, {"--json", "--emulator", "list"}, named);
  EXPECT_EQ(list.Json()["found"], 1) << list.Describe();
  EXPECT_EQ(Run(kTool, {"--json", "doctor"}, named).Json()["emulator_socket"]["path"], socket);

  const std::vector<std::string> elsewhere = {"QUORBEL_EMULATOR=" + (dir_ / "none.sock")};
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--socket", socket, "ctl", "state"}, {"ctl", "--socket", socket, "state"}}) {
    ToolRun run = Run(kDaemon, args, elsewhere);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << "\n" << run.Describe();
  }
  EXPECT_EQ(Run(kTool, {"--json", "--emulator", socket, "list"}, elsewhere).Json()["found"], 1);
  EXPECT_EQ(Run(kTool, {"--json", "doctor", "--socket", socket}, elsewhere)
                .Json()["emulator_socket"]["state"],
            "this user's");
}

// A daemon killed with -9 leaves its socket file behind: nothing answers there, which is not
// "no key".
TEST_F(CliAddress, ASocketNoDaemonAnswersOnIsSaidAsSuch) {
  const std::string socket = dir_ / "emu.sock";
  ASSERT_TRUE(StartDaemon({"--socket", socket}, {}, socket));
  kill(daemon_, SIGKILL);
  WaitFor(daemon_, 10);
  daemon_ = -1;
  ASSERT_TRUE(std::filesystem::exists(socket));

  ToolRun list = Run(kTool, {"--emulator", socket, "list"}, {});
  EXPECT_EQ(list.status, 2) << list.Describe();
  EXPECT_NE(list.err.find("no daemon answers at " + socket), std::string::npos) << list.err;
  ToolRun json = Run(kTool, {"--json", "--emulator", socket, "info"}, {});
  EXPECT_EQ(json.status, 2) << json.Describe();
  EXPECT_EQ(json.Json()["error"]["kind"], "usage") << json.out;
  ToolRun ctl = Run(kDaemon, {"ctl", "--socket", socket, "state"}, {});
  EXPECT_EQ(ctl.status, 2) << ctl.Describe();
  EXPECT_NE(ctl.err.find("no daemon answers at " + socket), std::string::npos) << ctl.err;
  nlohmann::json doctor = Run(kTool, {"--json", "doctor", "--socket", socket}, {}).Json();
  EXPECT_TRUE(doctor["emulator_socket"].value("state", "").starts_with("stale")) << doctor.dump();
}

}  // namespace
}  // namespace quorbel::test::tool
