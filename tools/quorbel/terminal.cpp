#include "tools/quorbel/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tools/quorbel/failure.h"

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
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t b = bytes[i];
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F || b == '\\') {
        escape(b);
      } else {
        safe.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    std::size_t more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    std::uint32_t cp = b & (0x3F >> more);
    bool ok = more > 0 && i + more < bytes.size();
    for (std::size_t k = 1; ok && k <= more; ++k) {
      ok = (bytes[i + k] & 0xC0) == 0x80;
      cp = cp << 6 | (bytes[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // C1 controls (U+0080 to U+009F) steer some terminals as their C0 twins do.
    ok =
        ok && cp >= kLeast[more] && cp >= 0xA0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      escape(b);
      ++i;
      continue;
    }
    safe.append(reinterpret_cast<const char*>(&bytes[i]), more + 1);
    i += more + 1;
  }
  return safe;
}

}  // namespace quorbel::cli
