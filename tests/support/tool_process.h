// SPDX-License-Identifier: BSD-2-Clause
// The quorbel tool and the emulator daemon as processes, for the tool's suites: runs bounded in
// time, a folder of each test's own, a daemon with a fresh factory key, runs on a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorbel::test::tool {

inline const std::string kTool = std::string(QUORBEL_BINARY_DIR) + "/quorbel";
inline const std::string kDaemon = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";
// No run may hang a suite: each gets this long, then it is killed.
constexpr int kRunSeconds = 30;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
  nlohmann::json Json() const {
    nlohmann::json j = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
    return j.is_discarded() ? nlohmann::json::object() : j;
  }
  std::string Describe() const {
    return "status: " + std::to_string(status) + "\nstdout: " + out + "\nstderr: " + err;
  }
};

// Waits for `pid` at most `seconds`, then kills it; its exit status, or -1.
inline int WaitFor(pid_t pid, int seconds) {
  int wstatus = 0;
  for (int tick = 0; tick < seconds * 100; ++tick) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (done < 0) return -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  return -1;
}

inline std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs `program` with `args` and no input, its standard output and error in pipes, for at
// most `seconds`.
inline ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                          int seconds = kRunSeconds) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<char*> argv = Argv(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ToolRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  run.status = WaitFor(pid, open > 0 ? 0 : seconds);
  return run;
}

// Runs `program` on a pseudo-terminal (standard input, output and error all on it) until it
// ends or `seconds` pass; everything it showed there.
inline ToolRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             int seconds = kRunSeconds) {
  ToolRun run;
  std::vector<char*> argv = Argv(program, args);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  run.status = WaitFor(pid, 1);
  close(master);
  return run;
}

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/quorbel_tool_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// quorbel-emulator on a socket in `folder`, with `extra` arguments; stopped when it goes.
class Daemon {
 public:
  explicit Daemon(const TempFolder& folder, std::vector<std::string> extra = {})
      : socket_(folder / "emu.sock") {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv = Argv(kDaemon, args);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(kDaemon.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket_); ++i) usleep(10000);
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 10);
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool running() const { return std::filesystem::exists(socket_); }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::test::tool
