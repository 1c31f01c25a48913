// SPDX-License-Identifier: BSD-2-Clause
// The layer rules, kept by reading every #include "..." of the tree: calls flow one way, so a
// layer includes only what lies below it, and the emulator shares nothing with the library's
// protocol code, so that each keeps checking the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QUORBEL_SOURCE_DIR;

// The platform interface and the handle types: the seam every side may name.
const std::string kSeam = "base/platform.h";

// The folders whose includes are ruled, longest first so that a file belongs to the deepest.
// Each may include its own folder, the public headers (include/), and what is listed here.
struct Layer {
  std::string folder;
  std::vector<std::string> below;  // folders, or single headers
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
    {"sm2/", {"frame/"}},
    // an export is one call into its layer: it takes no lock of its own
    {"exports/", {kSeam, "access/", "frame/", "storage/", "keysm2/", "sm2/"}},
    {"tools/", {"emulator/address/"}},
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

// The project headers a file includes, resolved as the build resolves them: from the root,
// from include/, from the tool's emulator/address/, or beside the file.
std::vector<Include> IncludesOf(const std::string& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> includes;
  std::ifstream in(kRoot / file);
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::smatch m;
    if (!std::regex_search(text, m, kInclude)) continue;
    const std::string name = m[1];
    std::string header = name;
    if (!fs::exists(kRoot / name)) {
      if (fs::exists(kRoot / "include" / name)) {
        header = "include/" + name;
      } else if (StartsWith(file, "tools/") && fs::exists(kRoot / "emulator/address" / name)) {
        header = "emulator/address/" + name;
      } else {
        header = (fs::path(file).parent_path() / name).lexically_normal().generic_string();
      }
    }
    includes.push_back({header, line});
  }
  return includes;
}

// Every C and C++ source and header of the ruled folders, relative to the root.
std::vector<std::string> RuledFiles() {
  std::vector<std::string> files;
  for (const char* top : {"frame", "access", "platform", "storage", "keysm2", "sm2", "exports",
                          "emulator", "tools"}) {
    if (!fs::exists(kRoot / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c")) {
        files.push_back(fs::relative(entry.path(), kRoot).generic_string());
      }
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
