// SPDX-License-Identifier: BSD-2-Clause
// The layer rules: calls flow one way, so a layer includes only what lies below it, and the
// emulator shares nothing with the library's protocol code, so that each keeps checking the
// other. Kept twice: over every file the compiler opened for every unit of the build (its -MD
// dependency files, whatever the spelling of an include), and over every include line of every
// file of the tree (headers no unit opens yet, and the direct edges between files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/compiler_deps.h"
#include "support/tool_process.h"

namespace {

namespace fs = std::filesystem;
using quorbel::test::Opened;
using quorbel::test::Tree;

const fs::path kRoot = QUORBEL_SOURCE_DIR;
const fs::path kBuild = QUORBEL_BINARY_DIR;
const Tree kTree = {{kRoot}, kBuild, kBuild / "include"};

// The platform interface and the handle types: the seam every side may name.
const std::string kSeam = "base/platform.h";

// The folders whose includes are ruled, longest first so that a file belongs to the deepest.
// Each may include its own folder, the public headers (include/), and what is listed here.
struct Layer {
  std::string folder;
  std::vector<std::string> below;       // folders, or single headers
  std::vector<std::string> never = {};  // not even through the headers of a layer below
};
const std::vector<Layer> kLayers = {
    // the lowest layer: the platform interface, the key lock and the clearing of secrets
    {"base/", {}},
    {"platform/emulated/", {kSeam, "emulator/", "emulator/address/", "platform/linux/"}},
    {"platform/linux/", {kSeam}},
    {"platform/windows/", {kSeam}},
    {"emulator/", {kSeam}},
    // where the daemon listens: the C library only, shared with the tool
    {"emulator/address/", {}},
    {"access/", {"base/"}},
    {"frame/", {"base/"}},
    {"storage/", {"base/", "access/", "frame/"}},
    {"keysm2/", {"base/", "access/", "frame/", "sm2/"}},
    {"sm2/", {"frame/"}, {"base/"}},  // never touches a key or a platform
    // an export is one call into its layer: it takes no lock of its own
    {"exports/",
     {kSeam, "base/diagnostic_log.h", "access/", "frame/", "storage/", "keysm2/", "sm2/"}},
    {"tools/", {"emulator/address/"}},
    // the licensing kit: a client of the public headers, as the tool is
    {"license/", {}},
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

const Layer* LayerOf(const std::string& file) {
  const Layer* found = nullptr;
  for (const Layer& layer : kLayers) {
    if (StartsWith(file, layer.folder) && (!found || layer.folder.size() > found->folder.size())) {
      found = &layer;
    }
  }
  return found;
}

// Whether `rule` names `path`: a single file, or a layer's folder (and not a deeper layer
// inside it: platform/ does not cover platform/linux/).
bool Covers(const std::string& rule, const std::string& path) {
  if (rule.back() != '/') return path == rule;
  const Layer* layer = LayerOf(path);
  return layer ? layer->folder == rule : StartsWith(path, rule);
}

struct Include {
  std::string header;  // as the tree names it: "frame/hex_text.h", "include/quorbel.h"
  int line;
};

// The project files a file includes, resolved as the compiler resolves them: a quoted name
// beside the file first, then from the include path (the root and include/; the tool's is
// include/ and emulator/address/); an angled name from the include path alone. Every spelling
// counts ("a/../b.h", <a/b.h>, any extension); what resolves to no file of the tree is the
// system's.
std::vector<Include> IncludesOf(const std::string& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*([<"])([^>"]+)[>"])re");
  std::vector<Include> includes;
  std::ifstream in(kRoot / file);
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::smatch m;
    if (!std::regex_search(text, m, kInclude)) continue;
    const std::string name = m[2];
    std::vector<fs::path> tries;
    if (m[1] == "\"") tries.push_back(kRoot / fs::path(file).parent_path() / name);
    if (!StartsWith(file, "tools/")) tries.push_back(kRoot / name);
    tries.push_back(kRoot / "include" / name);
    if (StartsWith(file, "tools/")) tries.push_back(kRoot / "emulator/address" / name);
    for (const fs::path& path : tries) {
      if (!fs::exists(path)) continue;
      includes.push_back({quorbel::test::TreeName(path, kTree), line});
      break;
    }
  }
  return includes;
}

// Every file of the ruled folders, relative to the root: sources, headers, and whatever a
// unit may include besides (.inc, .def, ...).
std::vector<std::string> RuledFiles() {
  std::vector<std::string> files;
  for (const char* top : {"base", "frame", "access", "platform", "storage", "keysm2", "sm2",
                          "exports", "emulator", "tools", "license"}) {
    if (!fs::exists(kRoot / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      if (entry.is_regular_file())
        files.push_back(fs::relative(entry.path(), kRoot).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Why `file` may not include `header`, or "" when it may.
std::string Breach(const std::string& file, const std::string& header) {
  const Layer* layer = LayerOf(file);
  if (!layer) return "";
  if (StartsWith(header, "include/") || StartsWith(header, layer->folder)) return "";
  for (const std::string& rule : layer->below) {
    if (Covers(rule, header)) return "";
  }
  const Layer* other = LayerOf(header);
  return other ? "reaches " + other->folder : "reaches outside the layers";
}

// Why a unit of `file`'s layer may not open `opened`, or "" when it may: what its layer names,
// and what the layers named open in turn, save what its layer may never reach.
std::string ReachBreach(const std::string& file, const std::string& opened) {
  const Layer* layer = LayerOf(file);
  if (!layer) return "";
  for (const std::string& rule : layer->never) {
    if (Covers(rule, opened)) return "reaches " + rule + ", which it may never reach";
  }
  if (StartsWith(opened, "include/") || StartsWith(opened, layer->folder)) return "";
  std::vector<std::string> open = layer->below;
  std::set<std::string> seen;
  while (!open.empty()) {
    const std::string rule = open.back();
    open.pop_back();
    if (!seen.insert(rule).second) continue;
    if (Covers(rule, opened)) return "";
    for (const Layer& next : kLayers) {
      if (next.folder == rule) open.insert(open.end(), next.below.begin(), next.below.end());
    }
  }
  const Layer* other = LayerOf(opened);
  return other ? "reaches " + other->folder : "reaches outside the layers";
}

// Every unit the build compiled, with what the compiler opened for it.
std::vector<Opened> BuildUnits() {
  std::vector<Opened> units = quorbel::test::ReadBuildDepFiles(kTree);
  return units;
}

TEST(Layers, WhatTheCompilerOpenedReachesOnlyALowerLayer) {
  const std::vector<Opened> units = BuildUnits();
  if (units.empty() && fs::exists(kBuild / ".ninja_deps")) {
    GTEST_SKIP() << "this build's generator keeps the dependencies in its own log";
  }
  std::set<std::string> layers_seen;
  for (const Opened& unit : units) {
    const Layer* layer = LayerOf(unit.source);
    if (!layer) continue;
    layers_seen.insert(layer->folder);
    for (const std::string& file : unit.files) {
      const std::string why = ReachBreach(unit.source, file);
      EXPECT_EQ(why, "") << unit.source << " opens " << file << " (" << unit.dep_file << ")";
    }
  }
  // Every layer with sources was compiled, so its rule was checked.
  for (const char* folder :
       {"base/", "frame/", "access/", "storage/", "keysm2/", "sm2/", "exports/", "emulator/",
        "platform/linux/", "platform/emulated/", "tools/"}) {
    EXPECT_TRUE(layers_seen.count(folder)) << "no dependency file of a unit in " << folder;
  }
}

// A unit compiled on its own, in a copy of the tree where `folder` is a folder of the test's
// own (the rest of the tree linked in), with the flags the build gives `target`'s units.
struct Probe {
  std::string folder;  // "sm2/"
  std::vector<std::pair<std::string, std::string>>
      files;           // name in folder, text; first is the unit
  std::string target;  // whose flags it is compiled with
};

// The words after "NAME = " in a target's flags.make.
std::vector<std::string> BuildFlags(const std::string& target, const std::string& name) {
  std::vector<std::string> words;
  for (const auto& entry : fs::recursive_directory_iterator(kBuild)) {
    if (entry.path().filename() != "flags.make" ||
        entry.path().parent_path().filename() != target + ".dir") {
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!StartsWith(line, name + " = ")) continue;
      std::istringstream split(line.substr(name.size() + 3));
      for (std::string word; split >> word;) words.push_back(word);
    }
    break;
  }
  return words;
}

// Whether the compiler refused the probe, or the rules refused what it opened.
std::string Refusal(const Probe& probe, const fs::path& tmp) {
  // The tree again, `probe.folder` (and each folder above it) real folders of links.
  const fs::path copy = tmp / "tree";
  fs::path at;
  fs::create_directories(copy / probe.folder);
  for (const fs::path& part : fs::path(probe.folder).parent_path()) {
    for (const auto& entry : fs::directory_iterator(kRoot / at)) {
      const fs::path name = at / entry.path().filename();
      if (!fs::exists(copy / name)) fs::create_symlink(entry.path(), copy / name);
    }
    at /= part;
  }
  for (const auto& entry : fs::directory_iterator(kRoot / at)) {
    const fs::path name = at / entry.path().filename();
    if (!fs::exists(copy / name)) fs::create_symlink(entry.path(), copy / name);
  }
  for (const auto& [name, text] : probe.files) std::ofstream(copy / probe.folder / name) << text;
  const fs::path unit = copy / probe.folder / probe.files.front().first;
  std::vector<std::string> args;
  for (const char* kind : {"CXX_INCLUDES", "CXX_FLAGS"}) {
    for (std::string& word : BuildFlags(probe.target, kind)) args.push_back(std::move(word));
  }
  if (args.empty()) return "no flags of " + probe.target;
  for (const char* word : {"-E", "-o", "/dev/null", "-MD", "-MF"}) args.push_back(word);
  args.push_back((tmp / "probe.d").string());
  args.push_back(unit.string());
  quorbel::test::tool::ToolRun run = quorbel::test::tool::RunProgram(QUORBEL_CXX_COMPILER, args);
  if (run.status != 0) return "the compiler: " + run.err.substr(0, 200);
  const Tree tree = {{copy, kRoot}, kBuild, kBuild / "include"};
  const Opened opened = quorbel::test::ReadDepFile(tmp / "probe.d", kBuild, tree);
  for (const std::string& file : opened.files) {
    const std::string why = ReachBreach(opened.source, file);
    if (!why.empty()) return LayerOf(opened.source)->folder + " " + opened.source + " " + why;
  }
  return "";
}

// The spellings that once got past a reading of the include lines: each compiles or not, and
// either way none may pass.
TEST(Layers, NoSpellingOfAnIncludeGetsPastTheRules) {
  const std::string core = "quorbel_core";
  const std::string tool = "quorbel_tool";
  struct Row {
    Probe probe;
    std::string refused_by;  // "the compiler", or the layer whose rule refuses it
  };
  const std::vector<Row> rows = {
      {{"tools/quorbel/", {{"probe.cpp", "#include <sm2/sm3.h>\n"}}, tool}, "the compiler"},
      {{"tools/quorbel/", {{"probe.cpp", "#include \"../sm2/sm3.h\"\n"}}, tool}, "tools/"},
      {{"tools/quorbel/", {{"probe.cpp", "#include \"../../sm2/sm3.h\"\n"}}, tool}, "tools/"},
      {{"sm2/", {{"probe.cpp", "#include \"sm2/../base/platform.h\"\n"}}, core}, "sm2/"},
      {{"sm2/", {{"probe.cpp", "#include <base/platform.h>\n"}}, core}, "sm2/"},
      {{"sm2/", {{"probe.cpp", "#define SEAM <base/platform.h>\n#include SEAM\n"}}, core}, "sm2/"},
      {{"storage/", {{"probe.cpp", "#include \"../keysm2/key_sm2.h\"\n"}}, core}, "storage/"},
      {{"sm2/",
        {{"probe.cpp", "#include \"probe.inc\"\n"},
         {"probe.inc", "#include \"base/platform.h\"\n"}},
        core},
       "sm2/"},
  };
  for (const Row& row : rows) {
    quorbel::test::tool::TempFolder tmp;
    const std::string refusal = Refusal(row.probe, tmp.path());
    EXPECT_TRUE(StartsWith(refusal, row.refused_by))
        << row.probe.folder << " " << row.probe.files.front().second << ": " << refusal;
  }
  // And the same probe tree lets through what the rules allow, so a refusal above is the rules'.
  quorbel::test::tool::TempFolder tmp;
  EXPECT_EQ(Refusal({"sm2/", {{"probe.cpp", "#include \"frame/hex_text.h\"\n"}}, core}, tmp.path()),
            "");
  quorbel::test::tool::TempFolder tmp2;
  EXPECT_EQ(
      Refusal({"tools/quorbel/", {{"probe.cpp", "#include \"quorbel.h\"\n"}}, tool}, tmp2.path()),
      "");
}

TEST(Layers, EveryIncludeReachesOnlyALowerLayer) {
  const std::vector<std::string> files = RuledFiles();
  ASSERT_GT(files.size(), 50u) << "the tree was not found at " << kRoot;
  for (const std::string& file : files) {
    for (const Include& include : IncludesOf(file)) {
      const std::string why = Breach(file, include.header);
      EXPECT_EQ(why, "") << file << ":" << include.line << " includes " << include.header;
    }
  }
}

// A cycle in a graph of folders, as "a/ → b/ → a/", or "" when there is none.
std::string CycleOf(const std::map<std::string, std::set<std::string>>& edges) {
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::string cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    auto it = edges.find(folder);
    if (it != edges.end()) {
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) {
            cycle += *at + " → ";
          }
          cycle += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[folder] = 2;
    return false;
  };
  for (const auto& [folder, next] : edges) {
    if (state[folder] == 0 && visit(folder)) break;
  }
  return cycle;
}

std::string FolderOf(const std::string& file) {
  return fs::path(file).parent_path().generic_string() + "/";
}

// No folder includes one above it: over the folders of the ruled files, the includes (the
// compiler's, and every include line's) make no cycle.
TEST(Layers, NoFolderIncludesOneAboveIt) {
  std::map<std::string, std::set<std::string>> edges;
  auto add = [&](const std::string& file, const std::string& header) {
    if (!LayerOf(file) || FolderOf(file) == FolderOf(header)) return;
    if (StartsWith(header, "build:")) return;
    edges[FolderOf(file)].insert(FolderOf(header));
  };
  for (const Opened& unit : BuildUnits()) {
    for (const std::string& file : unit.files) add(unit.source, file);
  }
  for (const std::string& file : RuledFiles()) {
    for (const Include& include : IncludesOf(file)) add(file, include.header);
  }
  EXPECT_EQ(CycleOf(edges), "");
  // The cycle the lowest layer once made, when it lived inside the folders above it.
  EXPECT_EQ(CycleOf({{"access/", {"frame/base/"}}, {"frame/base/", {"access/"}}}),
            "access/ → frame/base/ → access/");
  EXPECT_EQ(CycleOf({{"access/", {"base/"}}, {"frame/", {"base/"}}}), "");
}

// The rules themselves catch what they are for: a table of includes the tree must never grow.
TEST(Layers, TheRulesRefuseTheBreachesTheyAreFor) {
  struct Case {
    std::string file, header;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"access/hid_enumeration.cpp", "frame/call_frame.h", false},  // access reaching up
      {"access/report_exchange.cpp", "base/secure_clear.h", true},
      {"access/key_disks.cpp", "storage/memory.h", false},
      {"base/call_frame.cpp", "access/report_exchange.h", false},
      {"base/call_frame.h", "base/platform.h", true},
      {"sm2/sm2_sign.cpp", "base/platform.h", false},  // sm2 touches no platform
      {"sm2/sm2_sign.cpp", "base/call_frame.h", false},
      {"sm2/sm2_sign.cpp", "frame/hex_text.h", true},
      {"storage/memory.cpp", "keysm2/key_sm2.h", false},
      {"keysm2/key_sign.cpp", "sm2/sm2_digest.h", true},
      {"exports/udisk_exports.cpp", "base/call_frame.h", false},  // exports take no lock
      {"exports/memory_exports.cpp", "storage/memory.h", true},
      {"emulator/machine.cpp", "access/report_exchange.h", false},  // no shared protocol code
      {"emulator/daemon/main.cpp", "platform/emulated/remote_machine.h", false},
      {"emulator/machine_api.h", "base/platform.h", true},
      {"platform/linux/linux_platform.cpp", "emulator/machine.h", false},
      {"platform/emulated/emulated_platform.h", "emulator/machine.h", true},
      {"tools/quorbel/cli.cpp", "include/quorbel.h", true},
      {"tools/quorbel/cli.cpp", "storage/memory.h", false},
      {"tools/quorbel/cli.cpp", "sm2/sm3.h", false},
      {"tools/quorbel/cli.cpp", "emulator/address/emulator_address.h", true},
      {"tools/quorbel/cli.cpp", "emulator/daemon/wire.h", false},
      {"emulator/address/emulator_address.h", "emulator/machine.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Breach(c.file, c.header).empty(), c.allowed) << c.file << " → " << c.header;
  }
}

// The command layers never talk to the platform themselves: storage/ and keysm2/ go through
// access/, and sm2/ is handed what it needs (the exports hand it the calendar time).
TEST(Layers, NoCommandLayerCallsThePlatform) {
  for (const std::string& file : RuledFiles()) {
    if (!StartsWith(file, "storage/") && !StartsWith(file, "keysm2/") &&
        !StartsWith(file, "sm2/")) {
      continue;
    }
    std::ifstream in(kRoot / file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      EXPECT_EQ(text.find("CurrentPlatform()"), std::string::npos) << file << ":" << line;
    }
  }
}

// sm2/ never reaches the platform, not even through a header it includes.
TEST(Layers, Sm2ReachesNoPlatformThroughItsHeaders) {
  std::map<std::string, std::vector<std::string>> graph;
  for (const std::string& file : RuledFiles()) {
    for (const Include& include : IncludesOf(file)) graph[file].push_back(include.header);
  }
  for (const auto& [file, includes] : graph) {
    if (!StartsWith(file, "sm2/")) continue;
    std::set<std::string> seen;
    std::vector<std::string> open = includes;
    while (!open.empty()) {
      const std::string header = open.back();
      open.pop_back();
      if (!seen.insert(header).second) continue;
      EXPECT_NE(header, kSeam) << file << " reaches the platform";
      for (const std::string& next : graph[header]) open.push_back(next);
    }
  }
}

}  // namespace
