// SPDX-License-Identifier: BSD-2-Clause
#include "license/last_seen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorbel_license.h"

namespace quorbel::license {
namespace {

// A folder of the user's own that no one else may write, made (0700) where missing.
int OpenStateDir(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return -1;
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    if (slash == std::string::npos) break;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The time in the file; 0 when there is none; -1 when it is not a plain file of the user's.
std::int64_t ReadSeen(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat st {};
  char text[32] = {};
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_size < static_cast<off_t>(sizeof text)) {
    n = ::read(fd, text, sizeof text - 1);
  }
  ::close(fd);
  if (n <= 0) return -1;
  char* end = nullptr;
  const long long seen = std::strtoll(text, &end, 10);
  if (end == text || seen < 0) return -1;
  return seen;
}

bool WriteSeen(int dirFd, const std::string& name, std::int64_t seen) {
  const std::string temporary = name + "." + std::to_string(::getpid()) + ".new";
  ::unlinkat(dirFd, temporary.c_str(), 0);
  const int fd = ::openat(dirFd, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(seen) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
    ::unlinkat(dirFd, temporary.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

int CheckTimes(const std::string& dir, std::uint32_t product, std::uint64_t serial,
               const Times& t) {
  if (t.expires == 0) return QL_OK;
  // Before the licence was signed the clock is wrong, file or no file.
  if (t.now + kClockSlack < t.issued) return QL_CLOCK_BACK;
  const int dirFd = OpenStateDir(dir);
  if (dirFd < 0) return QL_STATE_UNUSABLE;
  char name[64];
  std::snprintf(name, sizeof name, "%08X-%016llX.last-seen", product,
                static_cast<unsigned long long>(serial));
  int reason = QL_OK;
  const std::int64_t seen = ReadSeen(dirFd, name);
  const std::int64_t latest = seen > t.now ? seen : t.now;
  if (seen >= 0 && t.now + kClockSlack < seen) {
    reason = QL_CLOCK_BACK;
  } else if (seen >= 0 && latest >= t.expires) {
    reason = QL_EXPIRED;
  } else if (seen < 0 || (latest > seen && !WriteSeen(dirFd, name, latest))) {
    reason = QL_STATE_UNUSABLE;
  }
  ::close(dirFd);
  return reason;
}

std::string DefaultStateDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/quorbel-license";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/quorbel-license";
  return "";
}

}  // namespace quorbel::license
