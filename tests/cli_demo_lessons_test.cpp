// SPDX-License-Identifier: BSD-2-Clause
// What quorbel demo teaches: every step shows the tool's commands that do the same, each works
// as shown against a daemon of one's own, each term is explained once, and a step fits a screen.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/tool_process.h"

namespace quorbel::test::tool {
namespace {

// Rows of a terminal that a step's section must fit in.
constexpr std::size_t kScreen = 30;

struct Section {
  std::string title;
  std::vector<std::string> lines;
};

std::vector<Section> Sections(const std::string& out) {
  std::vector<Section> sections;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    bool title = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                 line.find(". ") != std::string::npos;
    if (title) sections.push_back({line, {}});
    if (!sections.empty()) sections.back().lines.push_back(line);
  }
  return sections;
}

TEST(CliDemoLessons, EveryStepShowsItsCommandsAndFitsAScreen) {
  ToolRun demo = RunProgram(kTool, {"demo"});
  ASSERT_EQ(demo.status, 0) << demo.Describe();
  std::vector<Section> sections = Sections(demo.out);
  ASSERT_EQ(sections.size(), 8u) << demo.out;
  std::map<std::string, int> terms;
  for (const Section& section : sections) {
    int commands = 0;
    for (const std::string& line : section.lines) {
      if (line.rfind("   $ quorbel ", 0) == 0) ++commands;
      if (line.rfind("   * ", 0) == 0) ++terms[line.substr(5, line.find(':') - 5)];
    }
    EXPECT_GT(commands, 0) << section.title;
    EXPECT_LE(section.lines.size(), kScreen) << section.title;
  }
  for (const char* term : {"the two faces of a key", "the key's memory", "the transform register",
                           "its forms", "the block ciphers", "the user block", "the disk modes"}) {
    EXPECT_EQ(terms[term], 1) << term << "\n" << demo.out;
  }
}

// The commands run in the order shown, in a folder of their own where the daemon's socket is.
TEST(CliDemoLessons, EveryCommandShownWorksAgainstADaemon) {
  ToolRun demo = RunProgram(kTool, {"demo"});
  ASSERT_EQ(demo.status, 0) << demo.Describe();
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  // The daemon the demo's intro names, at the socket its commands give.
  Daemon daemon(dir);
  ASSERT_TRUE(daemon.running());
  ASSERT_EQ(daemon.socket(), dir / "emu.sock");
  std::istringstream in(demo.out);
  int ran = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("   $ quorbel ", 0) != 0) continue;
    std::string command = "cd '" + dir.path() + "' && '" + kTool + "'" + line.substr(12);
    ToolRun run = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 0) << line << "\n" << run.Describe();
    ++ran;
  }
  EXPECT_GE(ran, 8);
}

}  // namespace
}  // namespace quorbel::test::tool
