// SPDX-License-Identifier: BSD-2-Clause
// Every SM3 compression this CPU runs gives the same digests as OpenSSL and as each other.
#include "sm2/sm3_paths.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sm2/sm3.h"

namespace quorbel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t count, std::mt19937& random) {
  Bytes data(count);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

Bytes OpensslSm3(const Bytes& data) {
  Bytes digest(32);
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sm3(), nullptr), 1);
  return digest;
}

// Feeds `data` in random pieces from 0 to `largest` bytes, through the whole context API.
Bytes PiecewiseSm3(const Bytes& data, std::size_t largest, std::mt19937& random) {
  Sm3Context context;
  Sm3Start(&context);
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t piece = std::min<std::size_t>(
        data.size() - at, std::uniform_int_distribution<std::size_t>(0, largest)(random));
    Sm3Update(&context, data.data() + at, static_cast<int>(piece));
    at += piece;
  }
  Bytes digest(32);
  Sm3Final(&context, digest.data());
  return digest;
}

std::vector<std::string> ImplementationNames() {
  std::vector<std::string> names;
  for (const Sm3Implementation& implementation : Sm3Implementations())
    names.push_back(implementation.name);
  return names;
}

// Pins one implementation for the test and restores the preferred one afterwards.
class Sm3Paths : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(Sm3UseImplementation(GetParam().c_str())); }
  void TearDown() override { Sm3UseImplementation(nullptr); }
};

TEST_P(Sm3Paths, PinnedImplementationIsTheOneInUse) {
  EXPECT_EQ(Sm3CurrentImplementation(), GetParam());
}

// Lengths 0 to 300 cover every padding case (55, 56, 63, 64, 65 bytes among them) and up to
// four whole blocks compressed in one call.
TEST_P(Sm3Paths, EveryLengthUpTo300WholeAndInPiecesMatchesOpenssl) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 300; ++length) {
    const Bytes data = RandomBytes(length, random);
    const Bytes expected = OpensslSm3(data);
    Bytes whole(32);
    Sm3Digest(data.data(), data.size(), whole.data());
    ASSERT_EQ(whole, expected) << "length " << length;
    for (std::size_t largest : {1u, 7u, 64u, 150u})
      ASSERT_EQ(PiecewiseSm3(data, largest, random), expected)
          << "length " << length << ", pieces up to " << largest;
  }
}

// Long runs of blocks in one call, and data that starts at every offset within a word (the
// vector loads are unaligned).
TEST_P(Sm3Paths, LongAndMisalignedMessagesMatchOpenssl) {
  std::mt19937 random(12);
  const Bytes data = RandomBytes((1 << 16) + 3, random);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    const Bytes message(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
    Bytes digest(32);
    Sm3Digest(message.data(), message.size(), digest.data());
    // The copy is aligned again; digest straight from the misaligned address too.
    Bytes direct(32);
    Sm3Digest(data.data() + offset, data.size() - offset, direct.data());
    const Bytes expected = OpensslSm3(message);
    EXPECT_EQ(digest, expected) << "offset " << offset;
    EXPECT_EQ(direct, expected) << "offset " << offset;
  }
}

// Messages around a mebibyte, whole and in two updates cut where the blocks and the pairs of
// blocks fall differently: a first update of 1, 55 or 63 bytes, all held back; of one block
// alone, with or without a byte held; of three blocks; of half the message; and of all but its
// last byte.
TEST_P(Sm3Paths, MebibyteMessagesWholeAndSplitMatchOpenssl) {
  std::mt19937 random(14);
  const Bytes data = RandomBytes((1 << 20) + 1, random);
  for (std::size_t length : {(1u << 20) - 1, 1u << 20, (1u << 20) + 1}) {
    const Bytes message(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    const Bytes expected = OpensslSm3(message);
    Bytes whole(32);
    Sm3Digest(message.data(), message.size(), whole.data());
    EXPECT_EQ(whole, expected) << "length " << length;
    for (std::size_t cut : {std::size_t{1}, std::size_t{55}, std::size_t{63}, std::size_t{64},
                            std::size_t{65}, std::size_t{64 * 3}, length / 2, length - 1}) {
      Sm3Context context;
      Sm3Start(&context);
      Sm3UpdateBytes(&context, message.data(), cut);
      Sm3UpdateBytes(&context, message.data() + cut, length - cut);
      Bytes split(32);
      Sm3Final(&context, split.data());
      EXPECT_EQ(split, expected) << "length " << length << ", cut at " << cut;
    }
  }
}

// The compression itself, from a chaining value that is not SM3's initial one, against the
// portable compression: several blocks in one call equal the same blocks one call each. The
// counts take in a lone block, one pair, a pair and a lone block, several pairs with and
// without a last odd block, and the first counts whose blocks are fetched three pairs ahead;
// the blocks end where the buffer does, so a read past them shows under the sanitizers.
TEST_P(Sm3Paths, CompressMatchesPortableFromAnyState) {
  std::mt19937 random(13);
  Sm3CompressFunction compress = nullptr;
  for (const Sm3Implementation& implementation : Sm3Implementations())
    if (GetParam() == implementation.name) compress = implementation.compress;
  ASSERT_NE(compress, nullptr);
  for (std::size_t blocks : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 33u, 128u}) {
    const Bytes data = RandomBytes(64 * blocks, random);
    std::uint32_t start[8];
    for (auto& word : start) word = static_cast<std::uint32_t>(random());
    std::uint32_t together[8], apart[8], reference[8];
    std::memcpy(together, start, sizeof start);
    std::memcpy(apart, start, sizeof start);
    std::memcpy(reference, start, sizeof start);
    compress(together, data.data(), blocks);
    for (std::size_t i = 0; i < blocks; ++i) compress(apart, data.data() + 64 * i, 1);
    Sm3CompressPortable(reference, data.data(), blocks);
    EXPECT_EQ(std::memcmp(together, reference, sizeof start), 0) << blocks << " blocks";
    EXPECT_EQ(std::memcmp(apart, reference, sizeof start), 0) << blocks << " blocks";
  }
}

INSTANTIATE_TEST_SUITE_P(Available, Sm3Paths, testing::ValuesIn(ImplementationNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Sm3Implementations, PortableFirstPreferredInUseUnknownRefused) {
  const auto implementations = Sm3Implementations();
  ASSERT_FALSE(implementations.empty());
  EXPECT_STREQ(implementations.front().name, "portable");
  EXPECT_STREQ(Sm3CurrentImplementation(), implementations.back().name);
  EXPECT_FALSE(Sm3UseImplementation("no-such-path"));
  EXPECT_STREQ(Sm3CurrentImplementation(), implementations.back().name);
#ifdef QUORBEL_SM3_X86
  // On a CPU with AVX2 and BMI2 the vector path must be offered, or it would never run.
  if (Sm3Avx2Supported()) {
    EXPECT_STREQ(implementations.back().name, "avx2-bmi2");
  }
#endif
}

}  // namespace
}  // namespace quorbel
