// SPDX-License-Identifier: BSD-2-Clause
#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "failure.h"
#include "utf8.h"

namespace quorbel::cli {

bool InputIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}
bool OutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

std::string AskHidden(const std::string& prompt) {
  termios saved{};
  bool terminal = InputIsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    // Echo goes off before the prompt shows: what is typed after the prompt is never echoed,
    // and the flush drops only what was typed before it.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << prompt << ": " << std::flush;
  }
  std::string line;
  std::getline(std::cin, line);
  bool ended = !std::cin && line.empty();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);  // keeps whatever is typed ahead
    std::cerr << "\n";
  }
  if (ended) throw UsageFailure(prompt + ": standard input ended before the secret");
  return line;
}

void Confirm(bool force, const std::string& question, const std::string& kept) {
  if (force) return;
  if (!InputIsTerminal()) {
    throw UsageFailure(question + " Without a terminal to ask, give --force");
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes") return;
  throw Failure(kExitFailed, "declined", "not done: " + kept);
}

std::string TerminalSafe(std::span<const std::uint8_t> bytes) {
  std::string safe;
  char code[8];
  auto escape = [&](std::uint8_t b) {
    std::snprintf(code, sizeof code, "\\x%02X", b);
    safe += code;
  };
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = Utf8Sequence(bytes, i, &cp);
    // C1 controls (U+0080 to U+009F) steer some terminals as C0 ones do.
    bool shown = n > 0 && cp >= 0x20 && cp != 0x7F && cp != '\\' && !(cp >= 0x80 && cp < 0xA0);
    if (!shown) {
      escape(bytes[i]);
      ++i;
      continue;
    }
    safe.append(reinterpret_cast<const char*>(&bytes[i]), n);
    i += n;
  }
  return safe;
}

}  // namespace quorbel::cli
