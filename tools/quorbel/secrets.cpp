#include "tools/quorbel/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "tools/quorbel/failure.h"
#include "tools/quorbel/files.h"

namespace quorbel::cli {
namespace {

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads one line from standard input; a terminal does not echo it.
std::string ReadStdinSecret(const std::string& what) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    // Echo goes off before the prompt shows: what is typed after the prompt is never echoed,
    // and the flush drops only what was typed before it.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << what << ": " << std::flush;
  } else {
    terminal = false;
  }
  std::string line = FirstLine(std::cin);
  bool ended = !std::cin && line.empty();
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);  // keeps whatever is typed ahead
    std::cerr << "\n";
  }
  if (ended) throw UsageFailure(what + ": standard input ended before the secret");
  return line;
}

std::string ReadSecretFile(const std::string& path, const std::string& what) {
  Bytes bytes = ReadInputFile(path, kMaxSecretFile, what);
  // An empty file is a mistake, not an empty secret: sent, it would count as a wrong PIN.
  if (bytes.empty()) throw UsageFailure(what + ": " + path + " is empty");
  std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

std::string ReadSecret(const std::string& value, const std::string& what) {
  if (value == "-") return ReadStdinSecret(what);
  if (!value.empty() && value[0] == '@') return ReadSecretFile(value.substr(1), what);
  return value;
}

void WriteSecretFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw UsageFailure("cannot create " + path);
  // An existing file keeps its mode on open; narrow it before the secret goes in.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string line = text + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw UsageFailure("cannot write " + path);
}

}  // namespace quorbel::cli
