// SPDX-License-Identifier: BSD-2-Clause
// Helpers for the cases that need a second user or a child process: throwaway system users
// (made for one test and removed with it; the test runs as root), children run as such a user
// with a bound on their time, and temporary folders.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace quorbel::test::users {

// A folder of the test's own, short so that socket paths in it fit sun_path; path is empty
// when none could be made.
struct TempDir {
  TempDir() {
    char name[] = "/tmp/qlkXXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A folder like /dev/shm: everyone may make files in it, only their owner may remove them.
struct SharedDir : TempDir {
  SharedDir() { ::chmod(path.c_str(), 01777); }
};

// A system user made for one test and removed with it (the test runs as root).
class ThrowawayUser {
 public:
  ThrowawayUser() {
    std::random_device random;
    for (int attempt = 0; attempt < 20 && uid_ < 0; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "qlk%08x", static_cast<unsigned>(random()));
      const std::string command =
          std::string("useradd -r -M -N -s /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
      // useradd refuses while another one holds the user database: try again a little later.
      if (std::system(command.c_str()) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (const passwd* entry = ::getpwnam(name)) {
        name_ = name;
        uid_ = static_cast<int>(entry->pw_uid);
        gid_ = static_cast<int>(entry->pw_gid);
      }
    }
  }
  ~ThrowawayUser() {
    if (name_.empty()) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool made() const { return uid_ >= 0; }
  uid_t uid() const { return static_cast<uid_t>(uid_); }
  gid_t gid() const { return static_cast<gid_t>(gid_); }

 private:
  std::string name_;
  int uid_ = -1;
  int gid_ = -1;
};

// Runs `body` in a child process as `user` (root when null) and gives its exit status, or -1
// when it had to be killed after `timeoutSeconds` or died of a signal.
inline int RunAs(const ThrowawayUser* user, const std::function<int()>& body,
                 int timeoutSeconds = 20) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid()) != 0 ||
                 ::setuid(user->uid()) != 0)) {
      ::_exit(120);
    }
    ::_exit(body());
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Root() {
  return ::geteuid() == 0;
}

}  // namespace quorbel::test::users
