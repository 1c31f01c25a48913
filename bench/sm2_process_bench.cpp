// SPDX-License-Identifier: BSD-2-Clause
// SM2 in a new process: the first call (IniSM2 and one operation, timed inside a fresh
// process), and `quorbel sm2 sign` as a whole process beside `openssl pkeyutl -sign` of the
// same key and message. Manual time: the child's own clock, or spawn to exit.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "openssl_peer.h"
#include "quorbel.h"

extern char** environ;

namespace quorbel::bench {
namespace {

constexpr char kId[] = "1234567812345678";
constexpr char kMessage[] = "The quick brown fox jumps over t";

struct Files {
  char d[65], x[65], y[65], sig[129];
  std::string dir, key, message;
  Files() {
    char name[] = "/tmp/quorbel-bench-XXXXXX";
    if (::IniSM2() != 0 || SM2GenKeyBySoft(d, x, y) != 0 ||
        SM2Sign(kId, kMessage, nullptr, sig, d) != 0 || mkdtemp(name) == nullptr)
      throw std::runtime_error("no SM2 key for the process figures");
    dir = name;
    key = dir + "/key.pem";
    message = dir + "/message";
    Pkey peer = PeerKey(d);
    std::FILE* f = std::fopen(key.c_str(), "w");
    if (f == nullptr ||
        PEM_write_PrivateKey(f, peer.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
      throw std::runtime_error("cannot write the peer's key");
    std::fclose(f);
    f = std::fopen(message.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write the message");
    std::fputs(kMessage, f);
    std::fclose(f);
  }
  ~Files() {
    std::remove(key.c_str());
    std::remove(message.c_str());
    rmdir(dir.c_str());
  }
};

Files& Shared() {
  static Files files;
  return files;
}

// Runs argv with `env` added to the environment, its output into `out`; the seconds from
// spawn to exit, or a negative value when it fails.
double Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           std::string* out) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFd[1]);
  char buffer[512];
  ssize_t n = 0;
  out->clear();
  while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) out->append(buffer, n);
  close(pipeFd[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

// The first call, as the child timed it.
void FirstCall(benchmark::State& state, bool warm, const std::string& what) {
  Files& f = Shared();
  std::vector<std::string> argv = {QUORBEL_FIRST_CALL};
  if (warm) argv.push_back("warm");
  argv.push_back(what);
  if (what == "verify") argv.insert(argv.end(), {f.x, f.y, f.sig});
  const std::vector<std::string> env = {std::string("QUORBEL_BENCH_KEY=") + f.d};
  std::string out;
  for (auto _ : state) {
    if (Run(argv, env, &out) < 0) {
      state.SkipWithError("the first call failed");
      break;
    }
    state.SetIterationTime(std::strtod(out.c_str(), nullptr) / 1e9);
  }
}

// A whole signing process, spawn to exit.
void SignProcess(benchmark::State& state, bool ours) {
  Files& f = Shared();
  const std::vector<std::string> argv =
      ours ? std::vector<std::string>{QUORBEL_TOOL,
                                      "sm2",
                                      "sign",
                                      "--id",
                                      kId,
                                      "-m",
                                      kMessage,
                                      "--private-key",
                                      "env:QUORBEL_BENCH_KEY"}
           : std::vector<std::string>{
                 "/usr/bin/openssl", "pkeyutl", "-sign",    "-rawin",
                 "-digest",          "sm3",     "-pkeyopt", std::string("distid:") + kId,
                 "-inkey",           f.key,     "-in",      f.message};
  const std::vector<std::string> env = {std::string("QUORBEL_BENCH_KEY=") + f.d};
  std::string out;
  for (auto _ : state) {
    const double seconds = Run(argv, env, &out);
    if (seconds < 0) {
      state.SkipWithError("the signing process failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

// A steady key generation, the figure the first one compares with.
void GenKeyOurs(benchmark::State& state) {
  Shared();
  char d[65], x[65], y[65];
  for (auto _ : state) {
    if (SM2GenKeyBySoft(d, x, y) != 0) state.SkipWithError("SM2GenKeyBySoft failed");
    benchmark::DoNotOptimize(d);
  }
}

}  // namespace
}  // namespace quorbel::bench

namespace qb = quorbel::bench;

// Five processes a repetition: each is a whole new process, so the figures need few.
const bool kRegistered = [] {
  struct First {
    const char* name;
    bool warm;
    const char* what;
  };
  for (const First& f :
       {First{"Sm2FirstSign/ours", false, "sign"}, First{"Sm2FirstVerify/ours", false, "verify"},
        First{"Sm2FirstGenKey/ours", false, "genkey"}, First{"Sm2FirstSignWarm/ours", true, "sign"},
        First{"Sm2FirstVerifyWarm/ours", true, "verify"},
        First{"Sm2FirstGenKeyWarm/ours", true, "genkey"}}) {
    const std::string what = f.what;
    const bool warm = f.warm;
    benchmark::RegisterBenchmark(
        f.name, [warm, what](benchmark::State& state) { qb::FirstCall(state, warm, what); })
        ->UseManualTime()
        ->Iterations(5);
  }
  for (bool ours : {true, false}) {
    benchmark::RegisterBenchmark(ours ? "Sm2SignProcess/ours" : "Sm2SignProcess/openssl",
                                 [ours](benchmark::State& state) { qb::SignProcess(state, ours); })
        ->UseManualTime()
        ->Iterations(5);
  }
  benchmark::RegisterBenchmark("Sm2GenKey/ours", qb::GenKeyOurs);
  return true;
}();
