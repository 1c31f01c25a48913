// SPDX-License-Identifier: BSD-2-Clause
// Verification over what is kept for public keys seen before, on both arithmetics (OpenSSL's
// keeps the multiples 2^(64 i) P, the library's own the tables of their odd multiples): the
// same answers as the first sighting, for good and tampered signatures, through evictions and
// a new domain; and the library's cache itself, entry by entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorbel.h"
#include "quorbel_result_codes.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_sign.h"
#include "support/hex.h"

namespace quorbel {
namespace test {
bool DefaultFastArithmetic();
}  // namespace test
namespace {

struct Signed {
  std::string d, x, y, sig;
};

// A signature OpenSSL made (EVP_DigestSign with SM3, ID "1234567812345678", over SM3 of the
// message "message digest", as the library signs), with its public key.
constexpr char kKatId[] = "1234567812345678";
constexpr char kKatMessage[] = "message digest";
constexpr char kKatX[] = "F7BD3DFE31D648A16C588C194EC1E94F1D7A2E2FE4D47BEA7A9A96609F5AED5E";
constexpr char kKatY[] = "8FCA7CD664A21B3D1C80B44BF5773BA574FEAA6F9ECDC6C6F7A4C7747D4C1B59";
constexpr char kKatSignature[] =
    "B40711DBD507EC200760E1615B901FA7EE84B0B2583E5C79DCB88250B15CD428"
    "6F46A6D5A29A86E294A8E42A8C97C9AF0551E8E998EF380111275559BD291623";

// The parameter: whether SM2 takes the library's own arithmetic.
class Sm2VerifyCache : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    Sm2ForgetPublicKeys();
    Sm2UseFastArithmetic(GetParam());
  }
  void TearDown() override {
    Sm2UseFastArithmetic(test::DefaultFastArithmetic());
    ReleaseSM2();
  }

  static Signed Make(const char* message) {
    char d[65], x[65], y[65], sig[129];
    EXPECT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    EXPECT_EQ(SM2Sign("id", message, nullptr, sig, d), RC_OK);
    return {d, x, y, sig};
  }

  // A valid signature, one with s changed, and the valid one under the wrong message.
  static void ExpectAnswers(const Signed& k, const char* message) {
    std::string bad = k.sig;
    bad[100] = bad[100] == '1' ? '2' : '1';
    EXPECT_EQ(SM2Verfiy("id", message, k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_OK);
    EXPECT_EQ(SM2Verfiy("id", message, k.x.c_str(), k.y.c_str(), bad.c_str()), RC_SM2_VERIFY);
    EXPECT_EQ(SM2Verfiy("id", "other", k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_SM2_VERIFY);
  }
};

// The first call remembers the key, the second builds what is kept, later ones use it.
TEST_P(Sm2VerifyCache, RepeatedKeyGivesTheSameAnswers) {
  const Signed k = Make("message");
  for (int round = 0; round < 4; ++round) ExpectAnswers(k, "message");
}

// OpenSSL's signature, first seen, then built, then kept; every change to it fails each time:
// r, s, the message, the ID, and a signature with r and s swapped.
TEST_P(Sm2VerifyCache, OpensslSignatureOnEveryUse) {
  std::string badR = kKatSignature, badS = kKatSignature;
  badR[10] = badR[10] == '0' ? '1' : '0';
  badS[127] = badS[127] == '0' ? '1' : '0';
  const std::string swapped = std::string(kKatSignature + 64) + std::string(kKatSignature, 64);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(SM2Verfiy(kKatId, kKatMessage, kKatX, kKatY, kKatSignature), RC_OK);
    for (const std::string& bad : {badR, badS, swapped})
      EXPECT_EQ(SM2Verfiy(kKatId, kKatMessage, kKatX, kKatY, bad.c_str()), RC_SM2_VERIFY);
    EXPECT_EQ(SM2Verfiy(kKatId, "message digesT", kKatX, kKatY, kKatSignature), RC_SM2_VERIFY);
    EXPECT_EQ(SM2Verfiy("1234567812345679", kKatMessage, kKatX, kKatY, kKatSignature),
              RC_SM2_VERIFY);
  }
}

// More keys than the cache holds, taken in turn: every key is evicted and seen afresh.
TEST_P(Sm2VerifyCache, MoreKeysThanTheCacheHoldsInTurn) {
  std::vector<Signed> keys;
  for (int i = 0; i < 11; ++i) keys.push_back(Make("message"));
  for (int round = 0; round < 3; ++round)
    for (const Signed& k : keys) ExpectAnswers(k, "message");
}

// A new domain empties the cache; without a domain nothing verifies.
TEST_P(Sm2VerifyCache, NewDomainStillVerifies) {
  const Signed k = Make("message");
  ExpectAnswers(k, "message");
  ExpectAnswers(k, "message");
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectAnswers(k, "message");
  ReleaseSM2();
  EXPECT_EQ(SM2Verfiy("id", "message", k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_SM2_ALLOC);
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectAnswers(k, "message");
}

INSTANTIATE_TEST_SUITE_P(Arithmetics, Sm2VerifyCache, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ours" : "openssl"; });

// The library's cache, entry by entry: null on a key's first sight, its table from the second
// on, eight keys round robin, emptied by a new domain and by its release; the same entries
// serve encryption to the keys (a recipient's table built on its second sight or at once, a
// key that verification has met counting as seen).
class Sm2KnownKeyTables : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    Sm2ForgetPublicKeys();
    for (auto& key : keys_) {
      char d[65], x[65], y[65];
      ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
      const std::vector<std::uint8_t> xy = test::FromHex(std::string(x) + y);
      ASSERT_EQ(xy.size(), sizeof key);
      std::memcpy(key, xy.data(), sizeof key);
    }
  }
  void TearDown() override { ReleaseSM2(); }

  // The table kept for key i (verification's, or the recipient's) matches one built afresh.
  template <class Table>
  void ExpectFresh(const Table* kept, void (*build)(Table*, const std::uint8_t*), int i) {
    ASSERT_NE(kept, nullptr) << "key " << i;
    Table fresh;
    build(&fresh, keys_[i]);
    EXPECT_EQ(std::memcmp(kept, &fresh, sizeof fresh), 0) << "key " << i;
  }
  void ExpectKept(int i) { ExpectFresh(Sm2KnownKeyTable(keys_[i]), Sm2Ec().buildKeyTable, i); }
  void ExpectRecipientKept(int i, bool now = false) {
    ExpectFresh(Sm2RecipientTable(keys_[i], now), Sm2Ec().buildPointTable, i);
  }

  std::uint8_t keys_[10][64];
};

TEST_F(Sm2KnownKeyTables, SecondSightBuildsTheTable) {
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
  ExpectKept(0);
  ExpectKept(0);
  // A point differing in one byte is another key.
  std::uint8_t other[64];
  std::memcpy(other, keys_[0], sizeof other);
  other[63] ^= 1;
  EXPECT_EQ(Sm2KnownKeyTable(other), nullptr);
  ExpectKept(0);
}

// Key 0 and seven others fill the eight entries and all stay. A ninth takes the oldest entry,
// key 0's: a key that is verified no more ages out as new keys come, used or not. Key 0 is
// then seen afresh and takes key 1's entry, key 1 key 2's; key 2 is gone.
TEST_F(Sm2KnownKeyTables, EightKeysRoundRobin) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Sm2KnownKeyTable(keys_[i]), nullptr) << i;
  for (int i = 0; i < 8; ++i) ExpectKept(i);
  for (int i : {8, 0, 1}) EXPECT_EQ(Sm2KnownKeyTable(keys_[i]), nullptr) << i;
  for (int i : {3, 4, 5, 6, 7, 8, 0, 1}) ExpectKept(i);
  EXPECT_EQ(Sm2KnownKeyTable(keys_[2]), nullptr);
}

TEST_F(Sm2KnownKeyTables, DomainBuiltOrFreedEmptiesIt) {
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
  ExpectKept(0);
  ASSERT_EQ(IniSM2(), RC_OK);
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
  ExpectKept(0);
  ReleaseSM2();
  ASSERT_EQ(IniSM2(), RC_OK);
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
}

TEST_F(Sm2KnownKeyTables, SecondSightOrAtOnce) {
  EXPECT_EQ(Sm2RecipientTable(keys_[0], false), nullptr);
  ExpectRecipientKept(0);
  ExpectRecipientKept(0, true);
  ExpectRecipientKept(1, true);
  ExpectRecipientKept(1);
}

TEST_F(Sm2KnownKeyTables, KeysVerifiedBeforeAreSeenAndShareTheEntries) {
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
  ExpectRecipientKept(0);
  EXPECT_NE(Sm2KnownKeyTable(keys_[0]), nullptr);
  // Eight more keys take all eight entries, key 0's too.
  for (int i = 1; i < 9; ++i) EXPECT_EQ(Sm2RecipientTable(keys_[i], false), nullptr) << i;
  EXPECT_EQ(Sm2KnownKeyTable(keys_[0]), nullptr);
  ExpectRecipientKept(0);
}

}  // namespace
}  // namespace quorbel
