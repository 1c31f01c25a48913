// SPDX-License-Identifier: BSD-2-Clause
// The hexadecimal text codec beside OpenSSL's OPENSSL_buf2hexstr_ex / OPENSSL_hexstr2buf_ex
// without a separator (the same uppercase text, the same bytes).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include "quorbel.h"

namespace {

std::vector<unsigned char> Bytes(std::size_t size) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 151 + 3);
  return data;
}

std::vector<char> Text(std::size_t size) {
  const auto data = Bytes(size);
  std::vector<char> text(2 * size + 1);
  ByteArrayToHexString(data.data(), text.data(), static_cast<int>(size));
  return text;
}

void Processed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void FormatOurs(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = Bytes(size);
  std::vector<char> text(2 * size + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ByteArrayToHexString(data.data(), text.data(), static_cast<int>(size)));
    benchmark::ClobberMemory();
  }
  Processed(state);
}

void FormatOpenssl(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto data = Bytes(size);
  std::vector<char> text(2 * size + 1);
  std::size_t length = 0;
  for (auto _ : state) {
    if (OPENSSL_buf2hexstr_ex(text.data(), text.size(), &length, data.data(), size, '\0') != 1)
      state.SkipWithError("OPENSSL_buf2hexstr_ex failed");
    benchmark::ClobberMemory();
  }
  Processed(state);
}

void ParseOurs(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto text = Text(size);
  std::vector<unsigned char> out(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(HexStringToByteArray(text.data(), out.data()));
    benchmark::ClobberMemory();
  }
  Processed(state);
}

void ParseOpenssl(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto text = Text(size);
  std::vector<unsigned char> out(size);
  std::size_t length = 0;
  for (auto _ : state) {
    if (OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, text.data(), '\0') != 1)
      state.SkipWithError("OPENSSL_hexstr2buf_ex failed");
    benchmark::ClobberMemory();
  }
  Processed(state);
}

}  // namespace

BENCHMARK(FormatOurs)->Name("ByteArrayToHexString/ours")->RangeMultiplier(8)->Range(16, 1 << 20);
BENCHMARK(FormatOpenssl)
    ->Name("ByteArrayToHexString/openssl")
    ->RangeMultiplier(8)
    ->Range(16, 1 << 20);
BENCHMARK(ParseOurs)->Name("HexStringToByteArray/ours")->RangeMultiplier(8)->Range(16, 1 << 20);
BENCHMARK(ParseOpenssl)
    ->Name("HexStringToByteArray/openssl")
    ->RangeMultiplier(8)
    ->Range(16, 1 << 20);
