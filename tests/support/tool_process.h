// SPDX-License-Identifier: BSD-2-Clause
// The quorbel tool and the emulator daemon as processes, for the tool's suites: runs bounded in
// time, with input and settings of their own, a folder of each test's own, a daemon with a
// fresh factory key, runs on a terminal that answer its prompts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace quorbel::test::tool {

inline const std::string kTool = std::string(QUORBEL_BINARY_DIR) + "/quorbel";
inline const std::string kDaemon = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";
// No run may hang a suite: each gets this long, then it is killed.
constexpr int kRunSeconds = 30;

struct ToolRun {
  int status = -1;
  std::string out;  // on a terminal: everything the terminal showed
  std::string err;
  std::size_t answered = 0;  // on a terminal: the steps whose prompt showed and were answered
  nlohmann::json Json() const {
    nlohmann::json j = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
    return j.is_discarded() ? nlohmann::json::object() : j;
  }
  std::string Describe() const {
    return "status: " + std::to_string(status) + "\nstdout: " + out + "\nstderr: " + err;
  }
};

// What a run gets besides its arguments.
struct RunWith {
  std::string input = "";                     // its standard input, whole, then its end
  std::vector<std::string> environment = {};  // NAME=value settings over the test's own
  int seconds = kRunSeconds;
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

// The whole seconds left until `deadline`, at least one.
inline int SecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 1;
}

// A child process that is killed if the test ends before it does.
struct Child {
  explicit Child(pid_t started) : pid(started) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int Wait(int seconds) {
    int status = WaitFor(pid, seconds);
    pid = -1;
    return status;
  }
  pid_t pid = -1;
};

inline std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The test's own environment with `settings` (NAME=value) in place of what it has of them.
inline std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& setting : settings) {
      const std::size_t equals = setting.find('=');
      replaced = replaced || (equals != std::string::npos &&
                              text.compare(0, equals + 1, setting, 0, equals + 1) == 0);
    }
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

// Where a child's standard streams go: a descriptor of the test's, or one of these.
constexpr int kKeep = -1;     // where the test's own go
constexpr int kDevNull = -2;  // /dev/null

// Starts `program` with `args` and `settings` over the test's environment, its standard input,
// output and error on `in`, `out` and `err`; its pid, or -1. The test's descriptors reach it
// only as those three: open them close-on-exec (pipe2 with O_CLOEXEC).
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& settings, int in, int out, int err) {
  std::vector<char*> argv = Argv(program, args);
  std::vector<std::string> environment = Environment(settings);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  const int streams[3] = {in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    int from = streams[fd];
    if (from == kDevNull) from = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (from >= 0 && from != fd) dup2(from, fd);
  }
  signal(SIGPIPE, SIG_DFL);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// A program started with its standard output and error in pipes, and its input in one when it
// is to get any.
struct Started {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `program` with `args` and `settings` over the test's environment; its standard input
// is a pipe for Finish() to write to when `withInput`, /dev/null otherwise.
inline Started Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& settings, bool withInput = false) {
  int in[2] = {kDevNull, -1}, out[2], err[2];
  if (withInput && pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    for (int fd : in) {
      if (fd >= 0) close(fd);
    }
    return {};
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    return {};
  }
  Started started{Spawn(program, args, settings, in[0], out[1], err[1]), in[1], out[0], err[0]};
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  if (started.pid < 0) {
    for (int fd : {started.in, started.out, started.err}) {
      if (fd >= 0) close(fd);
    }
    return {};
  }
  return started;
}

// Gives a started program `input`, reads its output to its end and waits for it, for at most
// `seconds` in all; a program still running then is killed.
inline ToolRun Finish(Started started, int seconds, const std::string& input = "") {
  ToolRun run;
  if (started.pid < 0) return run;
  // The input goes in as the program takes it, so that neither side waits on the other; a
  // program that ends without reading it all is no fault of the test's.
  if (started.in >= 0) {
    if (input.empty()) {
      close(started.in);
      started.in = -1;
    } else {
      signal(SIGPIPE, SIG_IGN);
      fcntl(started.in, F_SETFL, O_NONBLOCK);
    }
  }
  std::size_t written = 0;
  pollfd fds[3] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}, {started.in, POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  run.status = WaitFor(started.pid, open > 0 ? 0 : SecondsLeft(deadline));
  return run;
}

// Runs `program` with `args`, `with` its input and settings, its standard output and error in
// pipes, for at most `with.seconds`.
inline ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const RunWith& with) {
  return Finish(Start(program, args, with.environment, !with.input.empty()), with.seconds,
                with.input);
}

// Runs `program` with `args` and no input for at most `seconds`.
inline ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                          int seconds = kRunSeconds) {
  return RunProgram(program, args, RunWith{.seconds = seconds});
}

// A step of a run on a terminal: once `expect` shows, after what the step before waited for,
// `type` is typed.
struct TerminalStep {
  std::string expect;
  std::string type;
};

// Runs `program` on a pseudo-terminal (standard input, output and error all on it) until it
// ends or `seconds` pass, taking `steps` in turn, with `settings` (NAME=value) over the test's
// environment; everything it showed there, and how many steps were answered (a prompt that
// never shows ends them).
inline ToolRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<TerminalStep>& steps, int seconds = kRunSeconds,
                             const std::vector<std::string>& settings = {}) {
  ToolRun run;
  std::vector<char*> argv = Argv(program, args);
  std::vector<std::string> environment = Environment(settings);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Reads what the terminal shows until `text` shows from `from` on (with no text: until the
  // program ends); where it ends, or npos when the program or its time ended first.
  auto readUntil = [&](const std::string* text, std::size_t from) {
    for (;;) {
      std::size_t at = text != nullptr ? run.out.find(*text, from) : std::string::npos;
      if (at != std::string::npos) return at + text->size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::string::npos;
      pollfd fd{master, POLLIN, 0};
      const int ready = poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::string::npos;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::string::npos;  // EIO once the child has gone
      run.out.append(buf, static_cast<std::size_t>(n));
    }
  };
  std::size_t from = 0;
  for (const TerminalStep& step : steps) {
    from = readUntil(&step.expect, from);
    if (from == std::string::npos) break;
    if (write(master, step.type.data(), step.type.size()) !=
        static_cast<ssize_t>(step.type.size())) {
      break;
    }
    ++run.answered;
  }
  // Everything else it shows, until it ends.
  readUntil(nullptr, 0);
  run.status = WaitFor(pid, SecondsLeft(deadline));
  close(master);
  return run;
}

// The same with no input: what it shows by itself.
inline ToolRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             int seconds = kRunSeconds) {
  return RunOnTerminal(program, args, std::vector<TerminalStep>{}, seconds);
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

// Whether something accepts connections at the Unix socket `path`: the file appears when the
// daemon binds it, a moment before it listens, and a client connecting in between is refused.
inline bool Listening(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// quorbel-emulator on a socket in `folder`, with `extra` arguments, listening once made;
// stopped when it goes.
class Daemon {
 public:
  explicit Daemon(const TempFolder& folder, std::vector<std::string> extra = {})
      : socket_(folder / "emu.sock") {
    if (folder.path().empty()) return;
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = Spawn(kDaemon, args, {}, kDevNull, kDevNull, kKeep);
    for (int i = 0; i < 1000 && pid_ > 0 && !Listening(socket_); ++i) usleep(10000);
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 10);
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::test::tool
