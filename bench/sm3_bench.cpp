// SM3: the library's digest beside OpenSSL's EVP SM3 over the same buffer.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "sm2/sm3.h"
#include "sm2/sm3_paths.h"

namespace {

// What the report names beside the figures: the peer's version and the SM3 path in use.
const bool kContext = [] {
  benchmark::AddCustomContext("openssl_version", OpenSSL_version(OPENSSL_VERSION));
  benchmark::AddCustomContext("sm3_implementation", quorbel::Sm3CurrentImplementation());
  return true;
}();

std::vector<std::uint8_t> Message(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void Sm3Ours(benchmark::State& state, const char* implementation) {
  quorbel::Sm3UseImplementation(implementation);
  const auto data = Message(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[32];
  for (auto _ : state) {
    quorbel::Sm3Digest(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  quorbel::Sm3UseImplementation(nullptr);
}

void Sm3Openssl(benchmark::State& state) {
  const auto data = Message(static_cast<std::size_t>(state.range(0)));
  const EVP_MD* md = EVP_sm3();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::uint8_t digest[32];
  unsigned length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// "ours" is the implementation the library chooses on this CPU; "portable" is pinned.
BENCHMARK_CAPTURE(Sm3Ours, ours, nullptr)->Name("Sm3/ours")->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK_CAPTURE(Sm3Ours, portable, "portable")->Name("Sm3/portable")->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
BENCHMARK(Sm3Openssl)->Name("Sm3/openssl")->Arg(64)->Arg(1024)->Arg(8192)->Arg(1 << 20);
