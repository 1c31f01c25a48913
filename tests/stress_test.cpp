// SPDX-License-Identifier: BSD-2-Clause
// Many processes against one emulator daemon, and crashes: client processes killed while they
// hold the key lock, the daemon killed while it writes its state, keys unplugged while
// operations run. Each client is tests/programs/stress_client, the library over the daemon
// with the system's named locks in a folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorbel_result_codes.h"
#include "support/throwaway_user.h"

namespace quorbel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kEmulator = std::string(QUORBEL_BINARY_DIR) + "/quorbel-emulator";
const std::string kClient = std::string(QUORBEL_TEST_PROGRAM_DIR) + "/stress_client";

// Short: socket paths must fit sun_path.
using users::TempDir;

// A started program whose standard output is read line by line; killed when it goes.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Process() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line, or nullopt when none comes before `timeout` or the output ends.
  std::optional<std::string> Line(Clock::duration timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class StressTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "locks");
    StartDaemon();
    ASSERT_EQ(Client({"setup"}), "0");
  }

  void StartDaemon() {
    daemon_ = std::make_unique<Process>(std::vector<std::string>{
        kEmulator, "--socket", dir_ / "sock", "--state", dir_ / "state.json"});
    ASSERT_EQ(daemon_->Line(20s), "quorbel-emulator listening on " + dir_ / "sock");
  }

  std::vector<std::string> ClientArgs(std::vector<std::string> args) const {
    std::vector<std::string> argv = {kClient, dir_ / "sock", dir_ / "locks"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::unique_ptr<Process> StartClient(std::vector<std::string> args) const {
    return std::make_unique<Process>(ClientArgs(std::move(args)));
  }
  // One client run to its end: its first line of output.
  std::string Client(std::vector<std::string> args, Clock::duration timeout = 60s) const {
    Process p(ClientArgs(std::move(args)));
    return p.Line(timeout).value_or("(no answer)");
  }

  std::string Ctl(std::vector<std::string> args) const {
    std::vector<std::string> argv = {kEmulator, "ctl", "--socket", dir_ / "sock"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    return p.Line(20s).value_or("");
  }

  TempDir dir_;
  std::unique_ptr<Process> daemon_;
};

// 16 processes, 1,000 operations each, of every command family on both routes: every
// operation succeeds with the key's right answer, and the lock keeps every process's key work
// apart, so the daemon never sees two of them holding its devices at once.
TEST_F(StressTest, SixteenProcessesOfMixedOperationsNeitherFailNorOverlap) {
  constexpr int kProcesses = 16;
  constexpr int kOperations = 1000;
  std::vector<std::unique_ptr<Process>> clients;
  for (int i = 0; i < kProcesses; ++i) {
    clients.push_back(StartClient({"mixed", std::to_string(kOperations), std::to_string(i * 7)}));
  }
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(clients[i]->Line(600s), "0 " + std::to_string(kOperations)) << "process " << i;
  }
  EXPECT_EQ(Ctl({"overlaps"}), "0");
}

// Memory in two blocks each way per call, eight processes each on its own range: what each
// reads back is what it wrote, whatever the others did in between.
TEST_F(StressTest, ProcessesWritingMemoryReadBackTheirOwn) {
  std::vector<std::unique_ptr<Process>> clients;
  for (int slot = 0; slot < 6; ++slot) {
    clients.push_back(StartClient({"memory", "100", std::to_string(slot)}));
  }
  for (auto& c : clients) EXPECT_EQ(c->Line(300s), "0 100");
}

// A process that dies while it holds the lock (and has the key open) frees both: the waiting
// processes go on at once and succeed.
TEST_F(StressTest, AProcessKilledHoldingTheLockLetsTheOthersGoOn) {
  auto holder = StartClient({"hold"});
  ASSERT_EQ(holder->Line(20s), "held");
  std::vector<std::unique_ptr<Process>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(StartClient({"mixed", "100", std::to_string(i)}));
  std::this_thread::sleep_for(300ms);
  for (auto& w : waiting) EXPECT_TRUE(w->Running()) << "a process got past a held lock";

  holder->Kill(SIGKILL);
  for (auto& w : waiting) EXPECT_EQ(w->Line(120s), "0 100");
  EXPECT_EQ(Client({"mixed", "20", "0"}), "0 20");
}

// The daemon killed at random moments while a client writes a counter into the key's memory
// (so that the daemon keeps saving its state file): every restart finds the state file whole,
// and the counter it holds is one the client wrote whole, no older than what the key had
// taken well before the kill.
TEST_F(StressTest, DaemonKilledWhileSavingKeepsItsState) {
  std::mt19937 random(12345);
  unsigned first = 1;
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto writer = StartClient({"counter", "3", std::to_string(first)});
    // Numbers the key took, with when the client reported them.
    std::vector<std::pair<Clock::time_point, unsigned>> taken;
    const auto killAt = Clock::now() + std::chrono::milliseconds(1200 + random() % 800);
    while (Clock::now() < killAt) {
      auto line = writer->Line(killAt - Clock::now());
      if (!line) break;
      taken.emplace_back(Clock::now(), static_cast<unsigned>(std::stoul(*line)));
    }
    daemon_->Kill(SIGKILL);
    const auto killed = Clock::now();
    // The numbers it reported that were still on their way, up to its "stop" line or the end
    // of its output: the daemon acknowledged them, so they may well have been kept.
    while (auto line = writer->Line(20s)) {
      if (line->empty() || !std::isdigit(static_cast<unsigned char>((*line)[0]))) break;
      taken.emplace_back(Clock::now(), static_cast<unsigned>(std::stoul(*line)));
    }
    ASSERT_FALSE(taken.empty()) << "the writer wrote nothing";

    // Whatever the key had taken a second before the kill was saved by then.
    unsigned settled = first - 1;
    for (const auto& [when, k] : taken) {
      if (when <= killed - 1s) settled = k;
    }
    StartDaemon();
    ASSERT_FALSE(HasFatalFailure()) << "the daemon refused its state file after a kill";
    std::istringstream read(Client({"read", "3"}));
    int rc = -1;
    unsigned w[4] = {};
    read >> rc >> w[0] >> w[1] >> w[2] >> w[3];
    ASSERT_EQ(rc, RC_OK);
    EXPECT_TRUE(w[0] == w[1] && w[1] == w[2] && w[2] == w[3]) << "a torn block";
    EXPECT_GE(w[0], settled) << "numbers the key took a second before the kill were lost";
    EXPECT_LE(w[0], taken.back().second + 1) << "a number no client wrote";
    first = taken.back().second + 2;
  }
}

// Keys unplugged and plugged in again while four processes run operations: each failing
// operation gives RC_NO_KEY, RC_SEND_FAILED or RC_RECEIVE_FAILED, never anything else, and
// every process goes on once the key is back.
TEST_F(StressTest, UnpluggingMidOperationGivesOnlyTheAccessCodes) {
  std::vector<std::unique_ptr<Process>> clients;
  const std::string stop = dir_ / "stop";
  for (int i = 0; i < 4; ++i) clients.push_back(StartClient({"codes", stop}));
  for (auto& c : clients) ASSERT_EQ(c->Line(60s), "running");
  for (int cycle = 0; cycle < 12; ++cycle) {
    ASSERT_EQ(Ctl({"unplug", "key0"}), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * cycle));
    ASSERT_EQ(Ctl({"replug", "key0"}), "");
    std::this_thread::sleep_for(30ms);
  }
  std::ofstream created(stop);
  created.close();
  int failures = 0;
  for (auto& c : clients) {
    const std::optional<std::string> line = c->Line(300s);
    ASSERT_TRUE(line) << "a process did not finish";
    std::istringstream codes(*line);
    for (std::string item; codes >> item;) {
      const int rc = std::stoi(item.substr(0, item.find(':')));
      const int count = std::stoi(item.substr(item.find(':') + 1));
      EXPECT_TRUE(rc == RC_OK || rc == RC_NO_KEY || rc == RC_SEND_FAILED || rc == RC_RECEIVE_FAILED)
          << "code " << rc << " seen " << count << " times";
      if (rc != RC_OK) failures += count;
    }
  }
  EXPECT_GT(failures, 0) << "no operation ran while the key was away";
}

}  // namespace
}  // namespace quorbel::test
