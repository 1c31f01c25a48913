// SPDX-License-Identifier: BSD-2-Clause
#include "support/compiler_deps.h"

#include <fstream>
#include <iterator>
#include <map>

namespace quorbel::test {

namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// The words of a make rule: backslash-newline joins lines, "\ " is a space inside a name.
std::vector<std::string> RuleWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == ' ')) {
      if (text[++i] == ' ')
        word += ' ';
      else if (!word.empty())
        words.push_back(std::move(word)), word.clear();
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Resolved once per name: every unit opens the same few hundred system headers.
fs::path Real(const fs::path& path) {
  static std::map<std::string, fs::path> resolved;
  auto [it, fresh] = resolved.try_emplace(path.string());
  if (fresh) {
    std::error_code ec;
    it->second = fs::weakly_canonical(path, ec);
    if (ec) it->second = path.lexically_normal();
  }
  return it->second;
}

}  // namespace

std::string TreeName(const fs::path& path, const Tree& tree) {
  const fs::path real = Real(path);
  const fs::path generated = Real(tree.generated_include);
  if (Inside(real, generated)) {
    return ("include" / real.lexically_relative(generated)).generic_string();
  }
  const fs::path build = Real(tree.build_dir);
  if (Inside(real, build)) return "build:" + real.lexically_relative(build).generic_string();
  for (const fs::path& root : tree.roots) {
    if (Inside(real, Real(root))) return real.lexically_relative(Real(root)).generic_string();
  }
  return "";
}

Opened ReadDepFile(const fs::path& dep_file, const fs::path& cwd, const Tree& tree) {
  std::ifstream in(dep_file);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::vector<std::string> words = RuleWords(text);
  Opened opened;
  opened.dep_file = dep_file;
  bool prerequisites = false;
  for (const std::string& word : words) {
    if (!prerequisites) {
      // The rule's target ends with ':' (a second rule may follow for -MP's phony targets).
      prerequisites = !word.empty() && word.back() == ':';
      continue;
    }
    if (word.back() == ':') break;
    fs::path path = word;
    if (path.is_relative()) path = cwd / path;
    const std::string name = TreeName(path, tree);
    if (opened.source.empty()) {
      opened.source = name.empty() ? fs::path(word).lexically_normal().generic_string() : name;
    } else if (!name.empty()) {
      opened.files.push_back(name);
    }
  }
  return opened;
}

std::vector<Opened> ReadBuildDepFiles(const Tree& tree) {
  std::vector<Opened> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree.build_dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Another build configured inside this one (build.sh puts the Windows build in
    // build/windows) compiles with its own include path: its units are its own.
    if (it->is_directory() && fs::exists(path / "CMakeCache.txt")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || path.extension() != ".d") continue;
    // <folder>/CMakeFiles/<target>.dir/<object>.o.d: the compiler ran in <folder>.
    fs::path dir = path.parent_path();
    while (!dir.empty() && dir.filename() != "CMakeFiles" && dir != dir.root_path()) {
      dir = dir.parent_path();
    }
    if (dir.filename() != "CMakeFiles") continue;
    if (path.stem().extension() != ".o" && path.stem().extension() != ".obj") continue;
    all.push_back(ReadDepFile(path, dir.parent_path(), tree));
  }
  return all;
}

}  // namespace quorbel::test
