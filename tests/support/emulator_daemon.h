// SPDX-License-Identifier: BSD-2-Clause
// quorbel-emulator as a process, for the daemon's suites: started on a socket with arguments of
// the test's, as another user or with few descriptors when asked, its output (both streams)
// read through a pipe; killed if the test ends before it stops. And its files, read and written
// whole.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/throwaway_user.h"

namespace quorbel::test {

inline const std::string kEmulatorDaemon = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";

class EmulatorDaemon {
 public:
  struct Options {
    std::vector<std::string> args;               // after --socket
    const users::ThrowawayUser* user = nullptr;  // runs as this user when set
    int maxDescriptors = 0;                      // RLIMIT_NOFILE when not 0
    pid_t mountsOf = 0;  // joins this process's mount namespace and root when not 0
  };
  // Starts it and waits up to 10 seconds for its first line.
  EmulatorDaemon(const std::string& socket, Options options) : socket_(socket) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {kEmulatorDaemon, "--socket", socket};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (options.maxDescriptors) {
        const rlimit limit{static_cast<rlim_t>(options.maxDescriptors),
                           static_cast<rlim_t>(options.maxDescriptors)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (options.mountsOf) {
        // Joining a mount namespace moves the root to that namespace's: the process's own
        // root (a chroot's) is taken again through its descriptor.
        const std::string proc = "/proc/" + std::to_string(options.mountsOf);
        const int ns = ::open((proc + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        const int root = ::open((proc + "/root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ns < 0 || root < 0 || ::setns(ns, CLONE_NEWNS) != 0 || ::fchdir(root) != 0 ||
            ::chroot(".") != 0 || ::chdir("/") != 0) {
          ::_exit(125);
        }
      }
      if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid()) != 0 ||
                           ::setuid(options.user->uid()) != 0)) {
        ::_exit(126);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    out_ = out[0];
    firstLine_ = ReadLine(10'000);
  }
  ~EmulatorDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  EmulatorDaemon(const EmulatorDaemon&) = delete;
  EmulatorDaemon& operator=(const EmulatorDaemon&) = delete;

  bool listening() const { return firstLine_ == "quorbel-emulator listening on " + socket_; }
  const std::string& firstLine() const { return firstLine_; }
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return pid_; }

  // Sends `signal` and gives the exit status (-1 when killed by it or still running after 10
  // seconds); the rest of the output is in output().
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return Wait();
  }
  // The exit status of a daemon that stops of itself (-1 when it is still running after 10
  // seconds, or was killed).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        rest_ = ReadLine(1000, /*toEnd=*/true);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10'000);
    }
    return -1;
  }
  // Everything it said, once it has stopped.
  std::string output() const { return firstLine_ + "\n" + rest_; }

 private:
  std::string ReadLine(int timeoutMs, bool toEnd = false) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n' && !toEnd) break;
      line += c;
    }
    return line;
  }

  std::string socket_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string firstLine_, rest_;
};

// The whole of a file the daemon keeps (state, journal, log), or "" when there is none.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorbel::test
