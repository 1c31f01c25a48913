// SPDX-License-Identifier: BSD-2-Clause
// What the demo teaches beside each step: the quorbel commands that do the same against an
// emulator daemon of one's own, and one line on each term the step brings in.
#pragma once

#include <string>
#include <vector>

#include "narrator.h"

namespace quorbel::cli {

// The socket the commands name: the README's quick start starts its daemon there.
inline constexpr char kLessonSocket[] = "emu.sock";

struct Lesson {
  std::vector<std::string> terms;     // "term: what it is", each shown once
  std::vector<std::string> commands;  // after `quorbel --emulator emu.sock`, or whole ("sm3 ...")
};

// The lesson of the step titled `title` (none for a step it does not know).
Lesson LessonFor(const std::string& title);
// The command as the user types it.
std::string LessonCommand(const std::string& command);
// Says the step's terms and commands.
void Teach(Demo& demo, const std::string& title);

}  // namespace quorbel::cli
