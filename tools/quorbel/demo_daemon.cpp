// SPDX-License-Identifier: BSD-2-Clause
#include "demo_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "failure.h"
#include "library.h"

#ifndef QUORBEL_TOOL_INSTALL_BINDIR
#define QUORBEL_TOOL_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace quorbel::cli {
namespace {

// The record getdents64 writes (the C library declares no type for it).
struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// What the signal handler needs, fixed before it can run: it may only make async-signal-safe
// calls.
struct Cleanup {
  volatile pid_t pid = -1;
  char folder[PATH_MAX] = {};
};
Cleanup cleanup;

// Empties and removes the folder with system calls alone (the handler may not use the C
// library's directory walk): whatever the daemon keeps there, its state's journal included.
void RemoveAll() {
  if (!cleanup.folder[0]) return;
  int dir = ::open(cleanup.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const linux_dirent64*>(entries + at);
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          ::unlinkat(dir, name, 0);
        }
        at += entry->d_reclen;
      }
    }
    ::close(dir);
  }
  ::rmdir(cleanup.folder);
}

void EndOnSignal(int signal) {
  int saved = errno;
  if (cleanup.pid > 0) {
    ::kill(cleanup.pid, SIGTERM);
    ::waitpid(cleanup.pid, nullptr, 0);
  }
  RemoveAll();
  errno = saved;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::string FindDaemon() {
  for (const std::string& path : {ToolFolder() + "/quorbel-emulator",
                                  std::string(QUORBEL_TOOL_INSTALL_BINDIR) + "/quorbel-emulator"}) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw UsageFailure("demo: quorbel-emulator is neither beside the tool (" + ToolFolder() +
                     ") nor in " + QUORBEL_TOOL_INSTALL_BINDIR);
}

}  // namespace

DemoDaemon::DemoDaemon(const nlohmann::json& machine) {
  std::string daemon = FindDaemon();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/quorbel-demo-XXXXXX";
  // mkdtemp makes the folder 0700: the socket and the key's secrets are this user's alone.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw UsageFailure("demo: cannot make a temporary folder in " +
                       pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
  }
  folder_ = pattern;
  if (folder_.size() + 16 >= PATH_MAX) throw UsageFailure("demo: " + folder_ + " is too long");
  std::strcpy(cleanup.folder, folder_.c_str());
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, EndOnSignal);

  socket_ = folder_ + "/emu.sock";
  std::string description = folder_ + "/machine.json";
  std::string state = folder_ + "/state.json";
  {
    int fd = ::open(description.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string text = machine.dump();
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
      Stop();
      throw UsageFailure("demo: cannot write " + description);
    }
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    Stop();
    throw UsageFailure(std::string("demo: cannot start quorbel-emulator: ") + std::strerror(errno));
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    ::execl(daemon.c_str(), daemon.c_str(), "--socket", socket_.c_str(), "--state", state.c_str(),
            "--machine", description.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  cleanup.pid = pid;

  struct stat st {};
  for (int tick = 0; tick < 1000; ++tick) {
    if (::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      cleanup.pid = -1;
      Stop();
      throw UsageFailure("demo: " + daemon + " ended before it listened");
    }
    ::usleep(10000);
  }
  Stop();
  throw UsageFailure("demo: " + daemon + " did not listen on " + socket_ + " within 10 seconds");
}

DemoDaemon::~DemoDaemon() {
  Stop();
}

void DemoDaemon::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  cleanup.pid = -1;
  RemoveAll();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  cleanup.folder[0] = '\0';
}

}  // namespace quorbel::cli
