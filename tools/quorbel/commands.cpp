// SPDX-License-Identifier: BSD-2-Clause
#include "commands.h"

#include <algorithm>
#include <vector>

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

std::string CommandPath(const CLI::App& cmd) {
  std::vector<std::string> names;  // innermost first
  for (const CLI::App* at = &cmd; at->get_parent() != nullptr; at = at->get_parent()) {
    names.push_back(at->get_name());
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += ' ';
    path += *name;
  }
  return path;
}

namespace {

std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<const CLI::App*> Offered(const CLI::App& parent) {
  std::vector<const CLI::App*> offered;
  for (const CLI::App* sub : parent.get_subcommands([](const CLI::App*) { return true; })) {
    if (!sub->get_group().empty()) offered.push_back(sub);
  }
  return offered;
}

}  // namespace

std::string CommandNames(const CLI::App& parent) {
  std::string names;
  for (const CLI::App* sub : Offered(parent)) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

std::string NoSuchCommand(const CLI::App& parent, const std::string& word) {
  std::string prefix = CommandPath(parent);
  if (!prefix.empty()) prefix += " ";
  std::string message = "no such command '" + prefix + word + "'";
  const CLI::App* nearest = nullptr;
  std::size_t best = 0;
  for (const CLI::App* sub : Offered(parent)) {
    std::size_t d = sub->get_name().rfind(word, 0) == 0 ? 0 : Distance(word, sub->get_name());
    if (nearest == nullptr || d < best) {
      nearest = sub;
      best = d;
    }
  }
  // Close enough to be a typing error, not another word.
  if (nearest != nullptr && best <= std::max<std::size_t>(2, word.size() / 3)) {
    return message + "; did you mean '" + prefix + nearest->get_name() + "'?";
  }
  return message + "; the commands are " + CommandNames(parent);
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
