#include "tools/quorbel/commands.h"

#include <algorithm>

namespace quorbel::cli {
namespace {

std::vector<CommandFamily>& FamilyList() {
  static std::vector<CommandFamily> list;
  return list;
}

}  // namespace

CLI::App* AddCommand(CLI::App& parent, Session& session, const std::string& name,
                     const std::string& description, std::function<void()> work) {
  CLI::App* cmd = parent.add_subcommand(name, description);
  cmd->callback([&session, work = std::move(work)] { session.action = work; });
  return cmd;
}

CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* group = parent.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

bool RegisterFamily(int order, FamilyAdder add) {
  FamilyList().push_back({order, add});
  return true;
}

std::vector<CommandFamily> Families() {
  auto list = FamilyList();
  std::stable_sort(list.begin(), list.end(), [](const CommandFamily& a, const CommandFamily& b) {
    return a.order < b.order;
  });
  return list;
}

}  // namespace quorbel::cli
