// SPDX-License-Identifier: BSD-2-Clause
// The daemon's listening socket: reachable by its owner only, and never put in place of a
// path that is not a stale socket of ours.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorbel::emu {

class ListenSocket {
 public:
  ListenSocket() = default;
  ~ListenSocket();
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  // Binds and listens at `path`. A socket of this user that nobody answers on is taken over;
  // anything else at the path (a file, another user's socket, a running emulator) is refused
  // with a message in *error.
  bool Open(const std::string& path, std::string* error);
  // Removes the socket file, if it is still the one this object made.
  void Close();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  bool PathLeadsHere();

  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace quorbel::emu
