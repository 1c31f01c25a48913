// SPDX-License-Identifier: BSD-2-Clause
// Where the emulator daemon listens, and where its clients look for it: the one rule shared by
// the daemon, its control commands, libquorbel-emu and the quorbel tool. It needs nothing but
// the C library, so that the tool, a client of the public header alone, may include it too.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorbel::emulator_address {

namespace detail {

inline const char* RuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : nullptr;
}

inline std::string UserName() {
  std::string user = std::to_string(::geteuid());
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name[0] && !std::strchr(found->pw_name, '/')) {
    user = found->pw_name;
  }
  return user;
}

// /tmp/quorbel-emulator-<user>: the user's own folder, mode 0700, when there is no runtime
// folder. A socket straight in /tmp could be bound first by another user.
inline std::string TmpFolder() {
  return "/tmp/quorbel-emulator-" + UserName();
}

}  // namespace detail

// The variable that names the socket when the command line does not.
inline constexpr char kSocketVariable[] = "QUORBEL_EMULATOR";

// $XDG_RUNTIME_DIR/quorbel-emulator.sock, else quorbel-emulator.sock in
// /tmp/quorbel-emulator-<user>/, a folder that only the user may write.
inline std::string DefaultSocketPath() {
  if (const char* runtime = detail::RuntimeDir()) {
    return std::string(runtime) + "/quorbel-emulator.sock";
  }
  return detail::TmpFolder() + "/quorbel-emulator.sock";
}

// The socket to use: the one the command line names (`asked`), else $QUORBEL_EMULATOR, else
// the default.
inline std::string EmulatorSocketPath(const std::string& asked = "") {
  if (!asked.empty()) return asked;
  const char* named = std::getenv(kSocketVariable);
  if (named != nullptr && named[0] != '\0') return named;
  return DefaultSocketPath();
}

// Makes the default socket's folder when it is the one in /tmp (mode 0700), or checks that the
// one there is this user's own private folder; false, with a message, when it is not.
inline bool PrepareDefaultSocketFolder(std::string* error) {
  if (detail::RuntimeDir()) return true;
  const std::string folder = detail::TmpFolder();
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

// What stands at a socket path.
enum class SocketState {
  kAbsent,     // nothing
  kNotSocket,  // a file of another kind
  kStale,      // a socket no daemon listens on (its daemon was killed)
  kAnswers,    // a daemon accepts connections there
};

// Looks at `path` and, when it is a socket, tries to connect to it without waiting: a full
// backlog still means a daemon is there.
inline SocketState ProbeSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return SocketState::kAbsent;
  if (!S_ISSOCK(st.st_mode)) return SocketState::kNotSocket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return SocketState::kStale;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SocketState::kAnswers;  // cannot tell: let the real connection say
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int why = errno;
  ::close(fd);
  if (rc == 0 || why == EAGAIN || why == EINPROGRESS || why == EINTR) return SocketState::kAnswers;
  return why == ECONNREFUSED || why == ENOENT ? SocketState::kStale : SocketState::kAnswers;
}

}  // namespace quorbel::emulator_address
