// SPDX-License-Identifier: BSD-2-Clause
// SM3 against the standard's samples and against OpenSSL's own SM3.
#include "sm2/sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/hex_text.h"

namespace quorbel {
namespace {

// The buffer has one character more than the digits, leaving room for a terminator, and the resize
// cuts it off. The standard samples are compared as text, so the digits must be upper case.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text(2 * count + 1, '\0');
  ByteArrayToHexString(bytes, text.data(), static_cast<int>(count));
  text.resize(2 * count);
  return text;
}

// The reference for the other tests: OpenSSL digests the data in one call, sharing no state with
// the library's context.
std::string OpensslSm3(const std::vector<std::uint8_t>& data) {
  std::uint8_t digest[32];
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr), 1);
  return Hex(digest, length);
}

// One update takes all the data. Its length is an int, so the data must stay below 2 GiB; for
// empty data the pointer may be null with a length of 0.
std::string OurSm3Whole(const std::vector<std::uint8_t>& data) {
  std::uint8_t digest[32];
  Sm3Context context;
  Sm3Start(&context);
  Sm3Update(&context, data.data(), static_cast<int>(data.size()));
  Sm3Final(&context, digest);
  return Hex(digest, sizeof digest);
}

// Feeds `data` in random pieces, including empty ones.
std::string OurSm3Pieces(const std::vector<std::uint8_t>& data, std::mt19937& random) {
  std::uint8_t digest[32];
  Sm3Context context;
  Sm3Start(&context);
  std::size_t at = 0;
  while (at < data.size()) {
    // The minimum keeps the last piece inside the data: with 50 bytes left and 120 drawn, 50 are
    // fed. A draw of 0 leaves `at` alone and the loop draws again. Up to 150 bytes, a piece may
    // stay inside a block or span more than two.
    const std::size_t piece =
        std::min<std::size_t>(data.size() - at, std::uniform_int_distribution<int>(0, 150)(random));
    Sm3Update(&context, data.data() + at, static_cast<int>(piece));
    at += piece;
  }
  // An empty update just before the end must not disturb the bytes held back.
  Sm3Update(&context, data.data(), 0);
  Sm3Final(&context, digest);
  return Hex(digest, sizeof digest);
}

// The generator is passed by reference, so successive calls give different data, while the fixed
// seed in each test makes a failure repeatable.
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::mt19937& random) {
  std::vector<std::uint8_t> data(count);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

struct Sample {
  std::string message;
  const char* digest;
};

TEST(Sm3, StandardSamples) {
  std::string abcd64;
  // Sixteen times four is 64 bytes, exactly one block, so the padding has to go into a second
  // block of its own.
  for (int i = 0; i < 16; ++i) abcd64 += "abcd";
  const Sample samples[] = {
      {"", "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
      {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {abcd64, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
  };
  // The message is copied by its length, so the empty one becomes an empty vector.
  for (const auto& sample : samples) {
    const std::vector<std::uint8_t> data(sample.message.begin(), sample.message.end());
    EXPECT_EQ(OurSm3Whole(data), sample.digest) << '"' << sample.message << '"';
  }
}

// Every padding case (55/56/63/64/65 bytes among them), whole and in pieces.
TEST(Sm3, EveryLengthUpTo300MatchesOpenssl) {
  // Padding adds a marker byte and an 8-byte length: 55 + 1 + 8 = 64 still fits in one block,
  // while 56 bytes need a second.
  std::mt19937 random(1);
  for (std::size_t length = 0; length <= 300; ++length) {
    const auto data = RandomBytes(length, random);
    const std::string expected = OpensslSm3(data);
    ASSERT_EQ(OurSm3Whole(data), expected) << "length " << length;
    // Each round goes on with the same generator, so every length is cut in four different ways.
    for (int round = 0; round < 4; ++round)
      ASSERT_EQ(OurSm3Pieces(data, random), expected) << "length " << length;
  }
}

TEST(Sm3, OneMebibyteMatchesOpenssl) {
  std::mt19937 random(2);
  // This is 16384 full blocks, so the padding again fills a block of its own, and the message
  // length in bits needs more than two bytes.
  const auto data = RandomBytes(1 << 20, random);
  const std::string expected = OpensslSm3(data);
  EXPECT_EQ(OurSm3Whole(data), expected);
  EXPECT_EQ(OurSm3Pieces(data, random), expected);
  // The one-shot function is a third way in, besides one update and many, and must agree with
  // both.
  std::uint8_t digest[32];
  Sm3Digest(data.data(), data.size(), digest);
  EXPECT_EQ(Hex(digest, 32), expected);
}

TEST(Sm3, NegativeLengthAbsorbsNothing) {
  Sm3Context context;
  Sm3Start(&context);
  Sm3Update(&context, "abc", 3);
  // Taken after "abc", so the context already holds input that a wrong update could disturb.
  Sm3Context before = context;
  // Taken as unsigned, -1 would be a huge length and the read would run far past "xyz".
  Sm3Update(&context, "xyz", -1);
  EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

// A context copied after a prefix continues independently; the source stays as it was.
TEST(Sm3, CopiedContextContinuesTwoWays) {
  std::mt19937 random(3);
  // The prefixes leave nothing, part of a block, exactly one block, and a block with 36 bytes
  // over.
  for (std::size_t prefixLength : {0u, 5u, 64u, 100u}) {
    const auto prefix = RandomBytes(prefixLength, random);
    // 70 bytes complete at least one block after every prefix (100 + 70 passes 128), while the 3
    // bytes of suffixB complete none, so the two copies take different paths.
    const auto suffixA = RandomBytes(70, random);
    const auto suffixB = RandomBytes(3, random);

    Sm3Context source;
    Sm3Start(&source);
    Sm3Update(&source, prefix.data(), static_cast<int>(prefix.size()));
    const Sm3Context snapshot = source;

    Sm3Context a, b;
    // Both copies start from the same source before either is fed, so state shared between them
    // would spoil one of the digests.
    Sm3Start(&a, &source);
    Sm3Start(&b, &source);
    Sm3Update(&a, suffixA.data(), static_cast<int>(suffixA.size()));
    Sm3Update(&b, suffixB.data(), static_cast<int>(suffixB.size()));
    std::uint8_t digestA[32], digestB[32];
    Sm3Final(&a, digestA);
    Sm3Final(&b, digestB);
    // Compared after both copies are finished, so a write to the source at any stage shows.
    EXPECT_EQ(std::memcmp(&snapshot, &source, sizeof source), 0);

    // The expected digest is that of prefix and suffix joined, computed from the start; the prefix
    // is copied, so the second call sees it unchanged.
    auto joined = [&](const std::vector<std::uint8_t>& suffix) {
      std::vector<std::uint8_t> all = prefix;
      all.insert(all.end(), suffix.begin(), suffix.end());
      return OpensslSm3(all);
    };
    EXPECT_EQ(Hex(digestA, 32), joined(suffixA)) << "prefix " << prefixLength;
    EXPECT_EQ(Hex(digestB, 32), joined(suffixB)) << "prefix " << prefixLength;
  }
}

// Several blocks in one call equal the same blocks one call each.
TEST(Sm3, CompressOfManyBlocksEqualsOneAtATime) {
  std::mt19937 random(4);
  const auto data = RandomBytes(5 * 64, random);
  // Both start from the same values, which need not be SM3's initial ones, since the compression
  // takes any eight words.
  std::uint32_t together[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint32_t apart[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Sm3Compress(together, data.data(), 5);
  // Each call goes on from the state the last one left, so the blocks must be taken in order. This
  // compares the function with itself; the tests above hold it to OpenSSL.
  for (int i = 0; i < 5; ++i) Sm3Compress(apart, data.data() + 64 * i, 1);
  EXPECT_EQ(std::memcmp(together, apart, sizeof apart), 0);
}

}  // namespace
}  // namespace quorbel
