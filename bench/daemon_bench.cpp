// SPDX-License-Identifier: BSD-2-Clause
// The emulator daemon's throughput as an application sees it: memory writes of one 16-byte
// block through libquorbel-emu's platform (the daemon over its socket, the system's locks),
// each acknowledged only once the daemon has made it durable, beside reads of the same block,
// which change nothing and so wait for no disk.
//
// The daemon is the quorbel-emulator beside this build (or the one QUORBEL_BENCH_EMULATOR
// names, to compare another build's), run with a state file in a temporary folder.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"
#include "quorbel.h"

namespace quorbel::bench {
namespace {

std::string EmulatorPath() {
  if (const char* named = std::getenv("QUORBEL_BENCH_EMULATOR")) return named;
  char self[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "quorbel-emulator";
  // <build>/bench/quorbel_bench → <build>/quorbel-emulator
  return std::filesystem::path(self).parent_path().parent_path() / "quorbel-emulator";
}

// A daemon with a state file, and the library installed over it, for one benchmark.
class DaemonRig {
 public:
  DaemonRig() {
    char name[] = "/tmp/qbenchXXXXXX";
    if (!::mkdtemp(name)) return;
    dir_ = name;
    const std::string socket = dir_ + "/sock", state = dir_ + "/state.json";
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string emulator = EmulatorPath();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(emulator.c_str(), emulator.c_str(), "--socket", socket.c_str(), "--state",
              state.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line says it listens.
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10'000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(out[0]);
    locks_ = std::make_unique<LinuxPlatform>("/sys", "/dev", dir_);
    machine_ = std::make_unique<RemoteMachine>(socket);
    platform_ = std::make_unique<EmulatedPlatform>(*machine_, locks_.get());
    previous_ = SetPlatformOverride(platform_.get());
    ready_ = c == '\n';
  }
  ~DaemonRig() {
    SetPlatformOverride(previous_);
    platform_.reset();
    machine_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::unique_ptr<LinuxPlatform> locks_;
  std::unique_ptr<RemoteMachine> machine_;
  std::unique_ptr<EmulatedPlatform> platform_;
  Platform* previous_ = nullptr;
  bool ready_ = false;
};

// Calls per second of wall time: the daemon's work and the disk's flush happen in another
// process, out of this one's CPU time.
void PerWallSecond(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  state.counters["calls_per_wall_s"] = static_cast<double>(state.iterations()) / wall.count();
}

void DaemonWrite(benchmark::State& state) {
  DaemonRig rig;
  if (!rig.ready()) {
    state.SkipWithError("the emulator daemon did not start");
    return;
  }
  unsigned char block[16] = {};
  unsigned counter = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(block, &++counter, sizeof counter);  // every write changes the key
    if (YWrite(block, 0, 16, "FFFFFFFF", "FFFFFFFF", "") != RC_OK) {
      state.SkipWithError("a write failed");
      break;
    }
  }
  PerWallSecond(state, start);
}

void DaemonRead(benchmark::State& state) {
  DaemonRig rig;
  if (!rig.ready()) {
    state.SkipWithError("the emulator daemon did not start");
    return;
  }
  unsigned char block[16] = {};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (YRead(block, 0, 16, "FFFFFFFF", "FFFFFFFF", "") != RC_OK) {
      state.SkipWithError("a read failed");
      break;
    }
    benchmark::DoNotOptimize(block);
  }
  PerWallSecond(state, start);
}

BENCHMARK(DaemonWrite)->Name("DaemonWrite/acknowledged");
BENCHMARK(DaemonRead)->Name("DaemonRead/acknowledged");

}  // namespace
}  // namespace quorbel::bench
