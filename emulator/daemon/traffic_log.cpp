// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/daemon/traffic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/daemon/wire.h"

namespace quorbel::emu {

TrafficLog::~TrafficLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool TrafficLog::Open(const std::string& path, std::string* error) {
  // The log carries passwords and PINs. An existing file is removed and the log made afresh,
  // owner-only and without following a link, so that no mode, owner or reader of the old file
  // carries over; a file of another user, or anything that is not a plain file, is refused.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      *error = "the traffic log " + path +
               " exists and is not a plain file of this user; not writing to it";
      return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot replace the traffic log " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create the traffic log " + path + ": " + std::strerror(errno);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  seq_ = 0;
  return true;
}

void TrafficLog::Write(nlohmann::json entry) {
  if (fd_ < 0) return;
  nlohmann::ordered_json line;
  line["seq"] = ++seq_;
  for (const char* name : {"pid", "device", "op", "ok"}) {
    if (entry.contains(name)) line[name] = entry[name];
  }
  for (auto& [name, value] : entry.items()) {
    if (!line.contains(name)) line[name] = value;
  }
  std::string text = line.dump() + "\n";
  // One write per line, so a reader never sees half an entry.
  ssize_t n;
  do {
    n = ::write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace quorbel::emu
