// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/daemon/listen_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorbel::emu {

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections at the path.
bool SomeoneListens(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

ListenSocket::~ListenSocket() {
  Close();
}

bool ListenSocket::Open(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    *error = "socket path is empty or too long: " + path;
    return false;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      *error = path + " exists and is not a socket of this user; not replacing it";
      return false;
    }
    if (SomeoneListens(address)) {
      *error = "an emulator is already listening at " + path;
      return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove the stale socket " + path + ": " + std::strerror(errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *error = "cannot examine " + path + ": " + std::strerror(errno);
    return false;
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  // The socket file is born owner-only; the chmod below only restates it.
  mode_t old = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindErrno = errno;
  ::umask(old);
  if (bound != 0) {
    *error = "cannot bind " + path + ": " + std::strerror(bindErrno);
    ::close(fd);
    return false;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0 ||
      ::lstat(path.c_str(), &st) != 0) {
    *error = "cannot listen at " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool ListenSocket::PathLeadsHere() {
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return false;
  // The same inode number may belong to a newer socket (the file was removed and the number
  // handed out again), so knock: the path is ours when our own knock arrives here.
  sockaddr_un address;
  FillAddress(path_, &address);
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool here = false;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid()) {
        here = true;
      }
      ::close(c);
    }
    ::fcntl(fd_, F_SETFL, flags);
  }
  ::close(probe);
  return here;
}

void ListenSocket::Close() {
  if (fd_ < 0) return;
  // Another emulator may have taken the path over since; its socket is not ours to remove.
  if (PathLeadsHere()) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quorbel::emu
