// SPDX-License-Identifier: BSD-2-Clause
// What the compiler opened for each translation unit, read from the dependency files it writes
// with -MD (CMake's Makefiles keep them as CMakeFiles/<target>.dir/**/*.o.d), every path
// resolved through symbolic links and "..", and named as the tree names it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorbel::test {

// Where tree names come from: the source roots (the tree, and a copy of part of it made by a
// test), the build folder, and its generated include/ folder, whose headers the tree names as
// include/.
struct Tree {
  std::vector<std::filesystem::path> roots;
  std::filesystem::path build_dir;
  std::filesystem::path generated_include;
};

struct Opened {
  std::string source;              // the translation unit, "sm2/sm3.cpp"
  std::vector<std::string> files;  // what it opened inside the tree, "sm2/sm3.h"
  std::filesystem::path dep_file;
};

// A path as the tree names it ("frame/hex_text.h"), "" for a file outside the tree (the
// system's headers), or "build:<path>" for any other file of a build inside the tree.
std::string TreeName(const std::filesystem::path& path, const Tree& tree);

// One dependency file; relative paths in it are taken from `cwd`, the compiler's folder.
Opened ReadDepFile(const std::filesystem::path& dep_file, const std::filesystem::path& cwd,
                   const Tree& tree);

// Every dependency file of every target of the tree's build.
std::vector<Opened> ReadBuildDepFiles(const Tree& tree);

}  // namespace quorbel::test
