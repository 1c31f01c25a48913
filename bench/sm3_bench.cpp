// SPDX-License-Identifier: BSD-2-Clause
// SM3: the library's digest beside OpenSSL's EVP SM3 over the same buffer.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "sm2/sm3.h"
#include "sm2/sm3_paths.h"

namespace {

// What the report names beside the figures: the peer's version and the SM3 path in use.
const bool kContext = [] {
  benchmark::AddCustomContext("openssl_version", OpenSSL_version(OPENSSL_VERSION));
  benchmark::AddCustomContext("sm3_implementation", quorbel::Sm3CurrentImplementation());
  return true;
}();

// Time-stamp counter ticks per byte over the timed loop: cycles at the counter's fixed rate,
// which equals the core's clock only while the core runs at its nominal frequency.
std::uint64_t Ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// Counter ticks per core cycle now: the time of a chain of dependent additions, one cycle
// each on every x86-64 core. The virtual machine gives no core cycle counter, and the clock
// moves with the load on the machine. The fastest of several short chains, since being
// preempted only ever lengthens one.
double TicksPerCoreCycle() {
#if defined(__x86_64__) && defined(__GNUC__)
  constexpr std::uint64_t kLoops = 1000, kAddsPerLoop = 100;
  double best = 0;
  for (int trial = 0; trial < 16; ++trial) {
    std::uint64_t x = 0, loops = kLoops;
    const std::uint64_t start = __rdtsc();
    __asm__ volatile(
        "1:\n\t"
        ".rept 100\n\t"
        "addq $1, %[x]\n\t"
        ".endr\n\t"
        "decq %[n]\n\t"
        "jnz 1b"
        : [x] "+r"(x), [n] "+r"(loops));
    const double ticks = static_cast<double>(__rdtsc() - start) / (kLoops * kAddsPerLoop);
    if (trial == 0 || ticks < best) best = ticks;
  }
  return best;
#else
  return 0;
#endif
}

// Both per byte; core cycles from the counter's rate measured just before and after the loop.
void CyclesPerByte(benchmark::State& state, std::uint64_t ticks, double ticks_per_cycle) {
  const double bytes =
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["cycles_per_byte"] = benchmark::Counter(bytes > 0 ? ticks / bytes : 0);
  if (bytes > 0 && ticks_per_cycle > 0)
    state.counters["core_cycles_per_byte"] = benchmark::Counter(ticks / bytes / ticks_per_cycle);
}

std::vector<std::uint8_t> Message(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void Sm3Ours(benchmark::State& state, const char* implementation) {
  quorbel::Sm3UseImplementation(implementation);
  const auto data = Message(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[32];
  const double before = TicksPerCoreCycle();
  const std::uint64_t start = Ticks();
  for (auto _ : state) {
    quorbel::Sm3Digest(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  const std::uint64_t ticks = Ticks() - start;
  CyclesPerByte(state, ticks, (before + TicksPerCoreCycle()) / 2);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  quorbel::Sm3UseImplementation(nullptr);
}

void Sm3Openssl(benchmark::State& state) {
  const auto data = Message(static_cast<std::size_t>(state.range(0)));
  const EVP_MD* md = EVP_sm3();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::uint8_t digest[32];
  unsigned length = 0;
  // One context for every digest, as an application that hashes often keeps it.
  const double before = TicksPerCoreCycle();
  const std::uint64_t start = Ticks();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  const std::uint64_t ticks = Ticks() - start;
  CyclesPerByte(state, ticks, (before + TicksPerCoreCycle()) / 2);
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// "ours" is the implementation the library chooses on this CPU; "portable" is pinned.
BENCHMARK_CAPTURE(Sm3Ours, ours, nullptr)
    ->Name("Sm3/ours")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(1 << 20);
BENCHMARK_CAPTURE(Sm3Ours, portable, "portable")
    ->Name("Sm3/portable")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(1 << 20);
BENCHMARK(Sm3Openssl)->Name("Sm3/openssl")->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
