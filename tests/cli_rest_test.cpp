// SPDX-License-Identifier: BSD-2-Clause
// What a newcomer reads around the commands: the man pages' sections, the README's table, the
// help's forms of a secret, the version as JSON, a mistyped command after --emulator, the
// library search, the way to doctor, and the quick start's files kept out of git.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "quorbel_version.h"
#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

const std::string kSourceDir = QUORBEL_SOURCE_DIR;

TEST(CliRest, ManPagesHaveTheSectionsNoHelpHolds) {
  for (const char* page : {"quorbel.1.gz", "quorbel-emulator.1.gz"}) {
    const std::string path = std::string(QUORBEL_BINARY_DIR) + "/man/" + page;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (no help2man here)";
    ToolRun text = RunProgram("/bin/gzip", {"-dc", path});
    ASSERT_EQ(text.status, 0) << text.Describe();
    for (const char* section :
         {".SH EXAMPLES", ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT", ".SH FILES"}) {
      EXPECT_NE(text.out.find(section), std::string::npos) << page << " lacks " << section;
    }
    // help2man reads an include line that starts with / as a pattern: none may be lost.
    EXPECT_NE(text.out.find("/tmp/quorbel-emulator\\-<user>/"), std::string::npos) << page;
  }
}

TEST(CliRest, TheHelpNamesDoctorAndEveryFormOfASecret) {
  ToolRun help = RunProgram(kTool, {"--help"});
  ASSERT_EQ(help.status, 0) << help.Describe();
  for (const char* form : {"env:NAME", "@FILE", "quorbel doctor"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form << "\n" << help.out;
  }
  std::ifstream readme(kSourceDir + "/README.md");
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    inTable = inTable || line.starts_with("| `doctor`");
  }
  EXPECT_TRUE(inTable) << "README.md's command table has no row for doctor";
}

TEST(CliRest, JsonVersionIsAnObject) {
  ToolRun run = RunProgram(kTool, {"--json", "--version"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const nlohmann::json versions = run.Json()["versions"];
  EXPECT_EQ(versions["quorbel"], QUORBEL_VERSION_STRING) << run.out;
  for (const char* library : {"libquorbel", "libquorbel_emu"}) {
    EXPECT_TRUE(versions[library]["version"].is_string()) << library << " " << run.out;
    EXPECT_TRUE(versions[library]["file"].is_string()) << library << " " << run.out;
  }
  EXPECT_TRUE(run.Json()["version"].is_string()) << "the text form stays";
}

TEST(CliRest, AMistypedCommandAfterEmulatorIsNamed) {
  ToolRun run = RunProgram(kTool, {"--emulator", "lst"});
  EXPECT_EQ(run.status, 2) << run.Describe();
  EXPECT_NE(run.err.find("no such command 'lst'; did you mean 'list'?"), std::string::npos)
      << run.err;
}

TEST(CliRest, TheLibrarySearchNamesEachFolderOnce) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "bin");
  const std::string lonely = dir / "bin/quorbel";
  std::filesystem::copy_file(kTool, lonely);
  ToolRun run = RunProgram(lonely, {"list"}, {.environment = {"LD_LIBRARY_PATH="}});
  EXPECT_EQ(run.status, 2) << run.Describe();
  const std::size_t from = run.err.find("(looked in ");
  const std::size_t to = run.err.find("then the system's folders");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << run.err;
  std::set<std::string> seen;
  std::string folders = run.err.substr(from + 11, to - from - 11);
  for (std::size_t at = 0; (at = folders.find(", ")) != std::string::npos;) {
    const std::string folder = folders.substr(0, at);
    EXPECT_TRUE(seen.insert(folder).second) << folder << " named twice: " << run.err;
    EXPECT_EQ(folder.find("/../"), std::string::npos) << run.err;
    folders.erase(0, at + 2);
  }
  EXPECT_TRUE(seen.count(dir / "bin")) << run.err;
  EXPECT_TRUE(seen.count(dir / "lib")) << run.err;
}

TEST(CliRest, NoKeyFoundPointsToDoctor) {
  TempFolder dir;
  Daemon daemon(dir);
  ASSERT_TRUE(daemon.running());
  ASSERT_EQ(RunProgram(kDaemon, {"ctl", "--socket", daemon.socket(), "unplug", "key0"}).status, 0);
  ToolRun info = RunProgram(kTool, {"--emulator", daemon.socket(), "info"});
  EXPECT_EQ(info.status, 1) << info.Describe();
  EXPECT_NE(info.err.find("`quorbel doctor` says"), std::string::npos) << info.err;
  ToolRun list = RunProgram(kTool, {"--emulator", daemon.socket(), "list"});
  EXPECT_NE(list.out.find("`quorbel doctor`"), std::string::npos) << list.out;
}

TEST(CliRest, TheRegisterAnswerIsUnsigned) {
  TempFolder dir;
  Daemon daemon(dir);
  ASSERT_TRUE(daemon.running());
  // The factory key's first form answers 0x12345678 with a number whose top bit is set.
  ToolRun run = RunProgram(
      kTool, {"--emulator", daemon.socket(), "--json", "register", "write", "0x12345678"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const nlohmann::json j = run.Json();
  const std::uint32_t shown = std::stoul(j.value("answer_hex", "0"), nullptr, 16);
  ASSERT_GT(shown, 0x7FFFFFFFu) << run.out;
  EXPECT_TRUE(j["answer"].is_number_unsigned()) << run.out;
  EXPECT_EQ(j["answer"], shown) << run.out;
  EXPECT_EQ(j["value"], 0x12345678u) << run.out;
}

TEST(CliRest, TheQuickStartsFilesAreKeptOutOfGit) {
  if (access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "no git";
  if (RunProgram("/usr/bin/git", {"-C", kSourceDir, "rev-parse"}).status != 0) {
    GTEST_SKIP() << kSourceDir << " is not a git work tree";
  }
  for (const char* file : {"me.key", "cipher.key", "key.txt", "sig.txt", "emu.sock"}) {
    ToolRun run = RunProgram("/usr/bin/git", {"-C", kSourceDir, "check-ignore", "-q", file});
    EXPECT_EQ(run.status, 0) << file << " is not ignored";
  }
}

}  // namespace
}  // namespace quorbel::test::tool
