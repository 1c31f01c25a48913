// SPDX-License-Identifier: BSD-2-Clause
// Encryption to recipients whose tables are kept: the ciphertexts of the first sighting, the
// second (which builds the table) and later ones all decrypt on both arithmetics, through
// evictions, for texts in pieces, and across a new domain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorbel.h"
#include "quorbel_result_codes.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_encrypt.h"

namespace quorbel {
namespace test {
bool DefaultFastArithmetic();
}  // namespace test
namespace {

struct KeyPair {
  std::string d, x, y;
};

class Sm2RecipientCache : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    Sm2ForgetPublicKeys();
    Sm2UseFastArithmetic(true);
  }
  void TearDown() override {
    Sm2UseFastArithmetic(test::DefaultFastArithmetic());
    ReleaseSM2();
  }

  static KeyPair Make() {
    char d[65], x[65], y[65];
    EXPECT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    return {d, x, y};
  }

  // Encrypts to the pair's key on the library's arithmetic; the ciphertext must open on both
  // arithmetics, and not once its C3 is changed.
  static void ExpectRoundTrip(const KeyPair& k) {
    const std::string plain = "a message for the recipient, longer than one digest: 0123456789";
    const int len = static_cast<int>(plain.size());
    std::vector<std::uint8_t> cipher(plain.size() + kSm2CipherOverhead);
    std::vector<std::uint8_t> out(plain.size());
    Sm2UseFastArithmetic(true);
    ASSERT_EQ(SM2Enc(reinterpret_cast<const std::uint8_t*>(plain.data()), len, cipher.data(),
                     k.x.c_str(), k.y.c_str()),
              RC_OK);
    for (bool fast : {true, false}) {
      Sm2UseFastArithmetic(fast);
      ASSERT_EQ(SM2Dec(cipher.data(), static_cast<int>(cipher.size()), out.data(), k.d.c_str()),
                RC_OK)
          << (fast ? "fast" : "reference");
      EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    }
    cipher.back() ^= 0x01;
    EXPECT_EQ(SM2Dec(cipher.data(), static_cast<int>(cipher.size()), out.data(), k.d.c_str()),
              RC_SM2_C3);
    Sm2UseFastArithmetic(true);
  }
};

// First sighting remembers the key, the second builds its table, later ones use it.
TEST_F(Sm2RecipientCache, RepeatedRecipientStillDecrypts) {
  const KeyPair k = Make();
  for (int round = 0; round < 4; ++round) ExpectRoundTrip(k);
}

// More keys than the cache holds, in turn: each is evicted and met afresh.
TEST_F(Sm2RecipientCache, MoreRecipientsThanTheCacheHoldsInTurn) {
  std::vector<KeyPair> keys;
  for (int i = 0; i < 11; ++i) keys.push_back(Make());
  for (int round = 0; round < 3; ++round)
    for (const KeyPair& k : keys) ExpectRoundTrip(k);
}

// A text of several pieces builds the table at once; a cached key serves the next text, and
// one piece alone goes either way.
TEST_F(Sm2RecipientCache, TextsInPiecesDecrypt) {
  const KeyPair k = Make(), other = Make();
  for (const std::string& text :
       {std::string(300, 'q'), std::string(127, 'r'), std::string(1000, 's')}) {
    for (const KeyPair* key : {&k, &other, &k}) {
      const std::size_t n = text.size() + 1, pieces = (n + kSm2TextPiece - 1) / kSm2TextPiece;
      std::string hex(2 * (n + kSm2CipherOverhead * pieces) + 1, '\0');
      ASSERT_EQ(SM2EncString(text.c_str(), hex.data(), key->x.c_str(), key->y.c_str()), RC_OK);
      for (bool fast : {true, false}) {
        Sm2UseFastArithmetic(fast);
        std::string back(pieces * kSm2TextPiece, '\0');
        ASSERT_EQ(SM2DecString(hex.c_str(), back.data(), key->d.c_str()), RC_OK);
        EXPECT_STREQ(back.c_str(), text.c_str());
      }
      Sm2UseFastArithmetic(true);
    }
  }
}

// The key is read and checked on every call, cached or not.
TEST_F(Sm2RecipientCache, AKeyOffTheCurveIsRefusedEvenBesideACachedOne) {
  const KeyPair k = Make();
  ExpectRoundTrip(k);
  ExpectRoundTrip(k);
  std::string y = k.y;
  y[63] = y[63] == '1' ? '2' : '1';
  std::uint8_t plain[1] = {7}, cipher[1 + kSm2CipherOverhead];
  EXPECT_EQ(SM2Enc(plain, 1, cipher, k.x.c_str(), y.c_str()), RC_SM2_KEY_CHECK);
  EXPECT_EQ(SM2Enc(plain, 1, cipher, k.x.c_str(), "not a number"), RC_SM2_NUMBER);
  ExpectRoundTrip(k);
}

// A new domain empties the cache; without one nothing is encrypted.
TEST_F(Sm2RecipientCache, NewDomainStillEncrypts) {
  const KeyPair k = Make();
  ExpectRoundTrip(k);
  ExpectRoundTrip(k);
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectRoundTrip(k);
  ExpectRoundTrip(k);
  ReleaseSM2();
  std::uint8_t plain[1] = {7}, cipher[1 + kSm2CipherOverhead];
  EXPECT_EQ(SM2Enc(plain, 1, cipher, k.x.c_str(), k.y.c_str()), RC_SM2_ALLOC);
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectRoundTrip(k);
}

}  // namespace
}  // namespace quorbel
