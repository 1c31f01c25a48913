// SPDX-License-Identifier: BSD-2-Clause
// Where the daemon listens unless told otherwise, and where its clients look for it.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorbel::emu {

namespace socket_path_detail {

inline const char* RuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : nullptr;
}

// /tmp/quorbel-emulator-<user>: the user's own folder, mode 0700, when there is no runtime
// folder. A socket straight in /tmp could be bound first by another user.
inline std::string TmpFolder() {
  std::string user = std::to_string(::geteuid());
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name[0] && !std::strchr(found->pw_name, '/')) {
    user = found->pw_name;
  }
  return "/tmp/quorbel-emulator-" + user;
}

}  // namespace socket_path_detail

// $XDG_RUNTIME_DIR/quorbel-emulator.sock, else quorbel-emulator.sock in
// /tmp/quorbel-emulator-<user>/, a folder that only the user may write.
inline std::string DefaultSocketPath() {
  if (const char* runtime = socket_path_detail::RuntimeDir()) {
    return std::string(runtime) + "/quorbel-emulator.sock";
  }
  return socket_path_detail::TmpFolder() + "/quorbel-emulator.sock";
}

// Makes the default socket's folder when it is the one in /tmp (mode 0700), or checks that the
// one there is this user's own private folder; false, with a message, when it is not.
inline bool PrepareDefaultSocketFolder(std::string* error) {
  if (socket_path_detail::RuntimeDir()) return true;
  const std::string folder = socket_path_detail::TmpFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    *error = folder + " is not a folder of this user's that only it may use; not using it";
    return false;
  }
  return true;
}

}  // namespace quorbel::emu
