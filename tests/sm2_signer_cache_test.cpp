// SPDX-License-Identifier: BSD-2-Clause
// Signing over public keys kept for private keys signed with before: every signature still
// verifies under OpenSSL's own SM2 with its own key, through repeats, evictions, alternating
// keys and new domains, and every result code stays what the first signature gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorbel_result_codes.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_sign.h"
#include "sm2_test_peer.h"

namespace quorbel {
namespace {

using test::Bytes;
using test::KeyTexts;

constexpr char kId[] = "1234567812345678";

// The library signs the message's SM3 digest as the message OpenSSL's SM2 reads.
Bytes Tbs(const std::string& message) {
  Bytes digest(32);
  unsigned length = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sm3(), nullptr);
  return digest;
}

struct PeerKey {
  KeyTexts texts;
  test::Pkey pkey;
};

class Sm2SignerCache : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(IniSM2(), RC_OK); }
  void TearDown() override { ReleaseSM2(); }

  static PeerKey NewKey() {
    char d[65], x[65], y[65];
    EXPECT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    KeyTexts texts{d, x, y};
    // The peer derives its own public key from d; the library's X and Y are only compared.
    test::Pkey pkey = test::KeyFromTexts({texts.d, "", ""});
    const KeyTexts derived = test::TextsOf(pkey.get());
    EXPECT_EQ(derived.x, texts.x);
    EXPECT_EQ(derived.y, texts.y);
    return {texts, std::move(pkey)};
  }

  // Signs `message` with k's private key and checks the signature with OpenSSL under k's key,
  // and with the library under k's public key texts.
  static void ExpectSignsFor(const PeerKey& k, const std::string& message) {
    char sig[129];
    ASSERT_EQ(SM2Sign(kId, message.c_str(), nullptr, sig, k.texts.d.c_str()), RC_OK);
    EXPECT_TRUE(test::PeerVerify(k.pkey.get(), kId, Tbs(message), test::SignatureDer(sig)))
        << "d " << k.texts.d;
    EXPECT_EQ(SM2Verfiy(kId, message.c_str(), k.texts.x.c_str(), k.texts.y.c_str(), sig), RC_OK);
  }
};

// The first signature derives P, later ones take it from the cache.
TEST_F(Sm2SignerCache, SameKeyAgain) {
  const PeerKey k = NewKey();
  for (int round = 0; round < 4; ++round) ExpectSignsFor(k, "message " + std::to_string(round));
}

// The same private key written with and without leading zeros is one key.
TEST_F(Sm2SignerCache, LeadingZerosAreTheSameKey) {
  PeerKey k = NewKey();
  const std::string plain = k.texts.d;
  std::string stripped = plain.substr(plain.find_first_not_of('0'));
  for (const std::string& text : {plain, stripped, "0000" + plain, plain}) {
    k.texts.d = text;
    ExpectSignsFor(k, "m");
  }
}

// Two keys in turn: a kept public key never answers for the other private key (Z would be
// another signer's, and OpenSSL would refuse the signature).
TEST_F(Sm2SignerCache, TwoKeysAlternating) {
  const PeerKey a = NewKey();
  const PeerKey b = NewKey();
  for (int round = 0; round < 6; ++round) {
    const PeerKey& k = round % 2 == 0 ? a : b;
    const PeerKey& other = round % 2 == 0 ? b : a;
    char sig[129];
    ASSERT_EQ(SM2Sign(kId, "m", nullptr, sig, k.texts.d.c_str()), RC_OK);
    EXPECT_TRUE(test::PeerVerify(k.pkey.get(), kId, Tbs("m"), test::SignatureDer(sig)));
    EXPECT_FALSE(test::PeerVerify(other.pkey.get(), kId, Tbs("m"), test::SignatureDer(sig)));
    EXPECT_EQ(SM2Verfiy(kId, "m", other.texts.x.c_str(), other.texts.y.c_str(), sig),
              RC_SM2_VERIFY);
  }
}

// Keys that differ in one digit anywhere, first or last byte included, are different keys:
// the whole of d goes into the tag.
TEST_F(Sm2SignerCache, KeysOneDigitApartAreDifferentKeys) {
  const PeerKey base = NewKey();
  for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{31}, std::size_t{63}}) {
    std::string d = base.texts.d;
    d[at] = d[at] == '1' ? '2' : '1';
    PeerKey k{{d, "", ""}, test::KeyFromTexts({d, "", ""})};
    const KeyTexts derived = test::TextsOf(k.pkey.get());
    k.texts.x = derived.x;
    k.texts.y = derived.y;
    ExpectSignsFor(base, "m");
    ExpectSignsFor(k, "m");
    ExpectSignsFor(base, "m");
  }
}

// More keys than the cache holds, in turn and back again, with the domain released and
// built between rounds: every key is evicted, seen afresh, and kept again.
TEST_F(Sm2SignerCache, MoreKeysThanTheCacheHoldsAcrossDomains) {
  std::vector<PeerKey> keys;
  for (int i = 0; i < 11; ++i) keys.push_back(NewKey());
  for (int round = 0; round < 4; ++round) {
    for (const PeerKey& k : keys) ExpectSignsFor(k, "round " + std::to_string(round));
    // A few kept keys again before the domain goes.
    for (std::size_t i = keys.size() - 3; i < keys.size(); ++i) ExpectSignsFor(keys[i], "again");
    ReleaseSM2();
    char sig[129];
    EXPECT_EQ(SM2Sign(kId, "m", nullptr, sig, keys[0].texts.d.c_str()), RC_SM2_GROUP);
    ASSERT_EQ(IniSM2(), RC_OK);
  }
}

// A second IniSM2 without a release replaces the domain and the kept keys with it.
TEST_F(Sm2SignerCache, RebuiltDomainStillSigns) {
  const PeerKey k = NewKey();
  ExpectSignsFor(k, "m");
  ExpectSignsFor(k, "m");
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectSignsFor(k, "m");
  ExpectSignsFor(k, "m");
}

// Keys at and beyond the edges give the same result code every time they are used, before
// and after a key in range has been kept, and never a signature where the first call failed.
TEST_F(Sm2SignerCache, EdgeKeysRepeatTheirResultCodes) {
  const struct {
    std::string d;
    int rc;
  } cases[] = {
      {"1", RC_OK},
      {"0", RC_SM2_AFFINE},
      {kSm2N, RC_SM2_AFFINE},
      {test::NPlus(1), RC_SM2_KEY_CHECK},
      {test::NPlus(-1), RC_SM2_SIGN},  // 1 + d = n has no inverse
      {"-1", RC_SM2_KEY_CHECK},
      {'1' + test::NPlus(1), RC_SM2_KEY_CHECK},  // over 256 bits
  };
  const PeerKey kept = NewKey();
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      char sig[129] = "untouched";
      EXPECT_EQ(SM2Sign(kId, "m", nullptr, sig, c.d.c_str()), c.rc) << c.d << " round " << round;
      if (c.rc != RC_OK) {
        EXPECT_STREQ(sig, "untouched") << c.d;
      }
    }
    ExpectSignsFor(kept, "m");
  }
  // d = 1 signs as the generator's owner.
  char sig[129];
  ASSERT_EQ(SM2Sign(kId, "m", nullptr, sig, "1"), RC_OK);
  EXPECT_EQ(SM2Verfiy(kId, "m", kSm2Gx, kSm2Gy, sig), RC_OK);
}

}  // namespace
}  // namespace quorbel
