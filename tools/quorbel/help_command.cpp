// SPDX-License-Identifier: BSD-2-Clause
// help: `quorbel help key-sm2 sign` shows what `quorbel key-sm2 sign --help` shows.
#include "cli.h"

namespace quorbel::cli {
namespace {

bool TakesValue(const std::string& option) {
  return option == "--key" || option == "--emulator";
}

void AddHelpCommand(CLI::App& app, Session& s) {
  // Listed with the commands; its words are read before parsing (see HelpAsOption), since
  // CLI11 would take them for the commands they name.
  auto words = std::make_shared<std::vector<std::string>>();
  AddCommand(app, s, "help", "Show the help of a command: help key-sm2 sign", [] {
  })->add_option("command", *words, "the command's words");
}

const bool kFamily = RegisterFamily(95, AddHelpCommand);

}  // namespace

void HelpAsOption(const CLI::App& app, std::vector<std::string>& args) {
  std::size_t at = 0;
  while (at < args.size() && !args[at].empty() && args[at][0] == '-') {
    at += TakesValue(args[at]) && args[at].find('=') == std::string::npos ? 2 : 1;
  }
  if (at >= args.size() || args[at] != "help") return;
  std::vector<std::string> rewritten(args.begin(), args.begin() + static_cast<long>(at));
  const CLI::App* cmd = &app;
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    if (!args[i].empty() && args[i][0] == '-') {
      rewritten.push_back(args[i]);
      continue;
    }
    const CLI::App* next = nullptr;
    try {
      next = cmd->get_subcommand(args[i]);
    } catch (const CLI::OptionNotFound&) {
    }
    if (next == nullptr || next->get_group().empty()) {
      throw UsageFailure("help: " + NoSuchCommand(*cmd, args[i]));
    }
    rewritten.push_back(args[i]);
    cmd = next;
  }
  rewritten.push_back("--help");
  args = std::move(rewritten);
}

}  // namespace quorbel::cli
