// SPDX-License-Identifier: BSD-2-Clause
// The session every command runs in, and the registry through which each command family adds
// its commands.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "output.h"

namespace quorbel::cli {

// The state of one run of the tool.
struct Session {
  std::string keyPath;  // --key; empty: the first HID key
  bool quiet = false;   // --quiet: no progress lines
  Output out;
  // The chosen command's work: set while the command line is parsed, run once the library has
  // been chosen.
  std::function<void()> action;
  // The command binds the library itself (the demo, with its own emulator) or needs none.
  bool bindsItsOwnLibrary = false;

  const char* key() const { return keyPath.c_str(); }
};

// Adds a command whose `work` runs after parsing. Every command has its help text.
CLI::App* AddCommand(CLI::App& parent, Session& session, const std::string& name,
                     const std::string& description, std::function<void()> work);
// Adds a group of commands (`key-sm2 sign`); it needs one of them.
CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description);

// "no such command 'key-sm2 sgn'; did you mean 'key-sm2 sign'?" for a word that names none of
// `parent`'s commands.
std::string NoSuchCommand(const CLI::App& parent, const std::string& word);
// The commands `parent` offers, for a message: "list, info, read, ...".
std::string CommandNames(const CLI::App& parent);
// "key-sm2 sign": the words that lead from the tool to `cmd`.
std::string CommandPath(const CLI::App& cmd);

// `help key-sm2 sign` in `args` (the command line after the tool's name) becomes
// `key-sm2 sign --help`; UsageFailure when the words name no command.
void HelpAsOption(const CLI::App& app, std::vector<std::string>& args);

// Each family's source file registers itself with a static `RegisterFamily(...)`; `order`
// sorts the families in the help text.
using FamilyAdder = void (*)(CLI::App& app, Session& session);
struct CommandFamily {
  int order;
  FamilyAdder add;
};
bool RegisterFamily(int order, FamilyAdder add);
std::vector<CommandFamily> Families();

}  // namespace quorbel::cli
