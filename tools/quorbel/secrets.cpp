// SPDX-License-Identifier: BSD-2-Clause
#include "secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "files.h"
#include "terminal.h"

namespace quorbel::cli {
namespace {

std::string ReadSecretFile(const std::string& path, const std::string& what) {
  Bytes bytes = ReadInputFile(path, kMaxSecretFile, what);
  // An empty file is a mistake, not an empty secret: sent, it would count as a wrong PIN.
  if (bytes.empty()) throw UsageFailure(what + ": " + path + " is empty");
  std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string FromEnvironment(const std::string& name, const std::string& what) {
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  if (value == nullptr) throw UsageFailure(what + ": the environment has no " + name);
  return value;
}

// Typed at the terminal: a new secret twice, so that a typing error does not lock anyone out.
std::string Typed(const SecretUse& use) {
  std::string text = AskHidden(use.what);
  if (use.isNew && InputIsTerminal() && AskHidden(use.what + " again") != text) {
    throw UsageFailure(use.what + ": the two entries differ");
  }
  return text;
}

}  // namespace

std::string ReadSecret(const std::string& value, const SecretUse& use) {
  if (value.empty()) {
    if (!InputIsTerminal()) {
      throw UsageFailure(use.option + " is required (" + use.what +
                         "; it is asked for only on a terminal)");
    }
    return Typed(use);
  }
  if (value == "-") return Typed(use);
  if (value.rfind("env:", 0) == 0) return FromEnvironment(value.substr(4), use.what);
  if (value[0] == '@') return ReadSecretFile(value.substr(1), use.what);
  return value;
}

void WriteSecretFile(const std::string& path, const std::string& text, bool replace) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) throw UsageFailure("cannot create " + path + ": " + std::strerror(errno));
  // An existing file keeps its mode on open; narrow it before the secret goes in.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string line = text + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw UsageFailure("cannot write " + path + ": " + std::strerror(saved));
}

}  // namespace quorbel::cli
