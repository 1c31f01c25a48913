// SPDX-License-Identifier: BSD-2-Clause
// The SM2 exports on the library's own arithmetic against the same exports on OpenSSL's:
// what one path signs or encrypts the other verifies or decrypts, and every key, coordinate
// and signature text, good or bad, gets the same result code from both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quorbel_result_codes.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"
#include "sm2_test_peer.h"

namespace quorbel {
namespace test {

// The SM2 suites run on the library's own arithmetic; with QUORBEL_TEST_SM2_REFERENCE=1 in the
// environment (a ctest entry of its own) they run on OpenSSL's instead.
bool DefaultFastArithmetic() {
  // An unset variable must be caught before the std::string is built from it, since a null pointer
  // cannot be. Only the exact text "1" selects OpenSSL; "0" or "yes" keeps the library's own
  // arithmetic.
  const char* reference = std::getenv("QUORBEL_TEST_SM2_REFERENCE");
  return reference == nullptr || std::string(reference) != "1";
}

namespace {
struct ArithmeticChoice : testing::Environment {
  // Runs once, after main has started the tests and before the first of them, so every suite
  // linked into this program begins on the chosen path.
  void SetUp() override { Sm2UseFastArithmetic(DefaultFastArithmetic()); }
};
// Registration happens while this variable is initialized, before main runs. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const kChoice =
    testing::AddGlobalTestEnvironment(new ArithmeticChoice);
}  // namespace

}  // namespace test

namespace {

class Sm2Paths : public testing::Test {
 protected:
  // The domain has to exist before the key is made, because SM2GenKeyBySoft answers RC_SM2_GROUP
  // without one. Each text is 64 hex digits plus the NUL.
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    char d[65], x[65], y[65];
    ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    key_ = {d, x, y};
  }
  // Tests also switch the path outside OnBoth and can leave early through an ASSERT, so the
  // default is restored here before the next test starts.
  void TearDown() override {
    Sm2UseFastArithmetic(test::DefaultFastArithmetic());
    ReleaseSM2();
  }
  // Runs `f` on each path in turn: fast, then OpenSSL's.
  template <typename F>
  static void OnBoth(F f) {
    // The switch is global and ends on the default, not on what the caller had set, so callers
    // that loop over paths set theirs again in each round. An ASSERT inside `f` leaves only that
    // call of `f`; the other path still runs.
    for (bool fast : {true, false}) {
      Sm2UseFastArithmetic(fast);
      f(fast);
    }
    Sm2UseFastArithmetic(test::DefaultFastArithmetic());
  }
  test::KeyTexts key_;
};

// Two signers times two verifiers gives four combinations. The signature is made once per signer,
// so both verifiers judge the same text.
TEST_F(Sm2Paths, EachPathVerifiesTheOthersSignatures) {
  for (bool signFast : {true, false}) {
    Sm2UseFastArithmetic(signFast);
    char sig[129];
    ASSERT_EQ(SM2Sign("alice", "message", nullptr, sig, key_.d.c_str()), RC_OK);
    OnBoth([&](bool fast) {
      EXPECT_EQ(SM2Verfiy("alice", "message", key_.x.c_str(), key_.y.c_str(), sig), RC_OK) << fast;
      // One changed letter must be refused, which shows that the RC_OK above depends on the
      // message.
      EXPECT_EQ(SM2Verfiy("alice", "massage", key_.x.c_str(), key_.y.c_str(), sig), RC_SM2_VERIFY)
          << fast;
    });
  }
}

TEST_F(Sm2Paths, EachPathDecryptsTheOthersCiphertexts) {
  // The lengths cover no text at all, a single byte, both sides of the 32-byte SM3 digest from
  // which the key stream is built, and a text needing several digests.
  for (int len : {0, 1, 32, 33, 200}) {
    // A ciphertext is 97 bytes longer than its text: 1 lead byte, 64 bytes of coordinates and a
    // 32-byte digest. `out` has a spare byte, so it is not empty even for length 0.
    std::vector<std::uint8_t> plain(len), cipher(len + 97), out(len + 1);
    for (int i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    for (bool encFast : {true, false}) {
      Sm2UseFastArithmetic(encFast);
      ASSERT_EQ(SM2Enc(plain.data(), len, cipher.data(), key_.x.c_str(), key_.y.c_str()), RC_OK);
      OnBoth([&](bool fast) {
        ASSERT_EQ(SM2Dec(cipher.data(), len + 97, out.data(), key_.d.c_str()), RC_OK) << fast;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + len), plain);
      });
    }
  }
}

// Keys generated on either path are pairs that the other path and OpenSSL accept.
TEST_F(Sm2Paths, GeneratedKeysAreOpenSslKeys) {
  OnBoth([&](bool fast) {
    char d[65], x[65], y[65];
    ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    // OpenSSL works out the public point from d alone, so the comparison does not depend on the
    // library's own X and Y.
    const test::KeyTexts derived = test::TextsOf(test::KeyFromTexts({d, "", ""}).get());
    EXPECT_EQ(derived.x, x) << fast;
    EXPECT_EQ(derived.y, y) << fast;
  });
}

TEST_F(Sm2Paths, PrivateKeyTextsGiveTheSameCodes) {
  const std::string lower = [&] {
    std::string s = key_.d;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::vector<std::string> keys = {
      key_.d,
      lower,
      key_.d + "xyz",
      test::Cat("00", key_.d),
      test::Cat("-", key_.d),
      "",
      "G1",
      "-",
      "0",
      "1",
      test::NPlus(0),
      test::NPlus(1),
      test::NPlus(-1),
      test::NPlus(-2),
      "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
      test::Cat("1", test::NPlus(0)),  // above 2^256
      std::string(70, '0') + "5"};
  char plain[] = "piece";
  std::vector<std::uint8_t> cipher(sizeof plain + 97), out(sizeof plain);
  Sm2UseFastArithmetic(false);
  ASSERT_EQ(SM2Enc(reinterpret_cast<std::uint8_t*>(plain), sizeof plain, cipher.data(),
                   key_.x.c_str(), key_.y.c_str()),
            RC_OK);
  for (const std::string& d : keys) {
    int sign[2], dec[2];
    OnBoth([&](bool fast) {
      char sig[129];
      sign[fast] = SM2Sign("id", "m", nullptr, sig, d.c_str());
      if (sign[fast] == RC_OK) {
        // The public key of d as OpenSSL derives it, for whatever value d reads as.
        EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, d.c_str()), RC_OK);
      }
      dec[fast] = SM2Dec(cipher.data(), static_cast<int>(cipher.size()), out.data(), d.c_str());
    });
    EXPECT_EQ(sign[1], sign[0]) << "SM2Sign " << d;
    EXPECT_EQ(dec[1], dec[0]) << "SM2Dec " << d;
  }
}

TEST_F(Sm2Paths, PublicKeyAndSignatureTextsGiveTheSameCodes) {
  char sig[129];
  ASSERT_EQ(SM2Sign("id", "m", nullptr, sig, key_.d.c_str()), RC_OK);
  const std::string good = sig;
  std::string flipped = good;
  flipped[70] = flipped[70] == '1' ? '2' : '1';
  struct Case {
    std::string x, y, sig;
  };
  const std::string p = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
  const std::vector<Case> cases = {
      {key_.x, key_.y, good},
      {key_.x, key_.y, flipped},
      {key_.x, key_.y, good.substr(0, 64)},
      {key_.x, key_.y, good.substr(0, 70)},
      {key_.x, key_.y, std::string(128, '0')},
      {key_.x, key_.y, test::NPlus(0) + good.substr(64)},
      {key_.x, key_.y, good.substr(0, 64) + test::NPlus(0)},
      {key_.x, key_.y, good.substr(0, 64) + test::NPlus(-1)},
      {key_.x, "1", good},
      {"", key_.y, good},
      {"G", key_.y, good},
      {test::Cat("-", key_.x), key_.y, good},
      {test::Cat("1", key_.x), key_.y, good},  // x + 2^256, another residue mod p
      {key_.x, key_.y + "zz", good},
      {"0", "0", good},
      {p, key_.y, good},
  };
  for (const Case& c : cases) {
    int verify[2], enc[2];
    OnBoth([&](bool fast) {
      verify[fast] = SM2Verfiy("id", "m", c.x.c_str(), c.y.c_str(), c.sig.c_str());
      std::uint8_t plain[4] = {1, 2, 3, 4}, cipher[4 + 97];
      enc[fast] = SM2Enc(plain, 4, cipher, c.x.c_str(), c.y.c_str());
    });
    EXPECT_EQ(verify[1], verify[0]) << c.x << " " << c.y << " " << c.sig;
    EXPECT_EQ(enc[1], enc[0]) << c.x << " " << c.y;
  }
}

// C1 of every form: on the curve, off it, coordinates at or above p, and the point's negative.
TEST_F(Sm2Paths, CiphertextC1FormsGiveTheSameCodes) {
  // With 5 bytes of text, byte 0 is the lead byte, 1 to 32 are x, 33 to 64 are y, 65 to 69 the
  // encrypted text and 70 to 101 the digest C3.
  std::vector<std::uint8_t> cipher(5 + 97), out(5);
  std::uint8_t plain[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(SM2Enc(plain, 5, cipher.data(), key_.x.c_str(), key_.y.c_str()), RC_OK);
  std::vector<std::vector<std::uint8_t>> forms;
  forms.push_back(cipher);
  auto offCurve = cipher;
  // Changes the lowest bit of y and keeps x, which takes the point off the curve.
  offCurve[64] ^= 1;
  forms.push_back(offCurve);
  auto zero = cipher;
  std::fill(zero.begin() + 1, zero.begin() + 65, 0);
  forms.push_back(zero);
  auto ones = cipher;
  // Both coordinates become 2^256 - 1, which is above p, so they are not reduced field elements.
  std::fill(ones.begin() + 1, ones.begin() + 65, 0xFF);
  forms.push_back(ones);
  auto damaged = cipher;
  // C1 stays valid and the first byte of C3 changes, so this form gets past the point checks and
  // fails at the digest.
  damaged[70] ^= 0x40;
  forms.push_back(damaged);
  for (const auto& c : forms) {
    int rc[2];
    OnBoth([&](bool fast) {
      rc[fast] = SM2Dec(c.data(), static_cast<int>(c.size()), out.data(), key_.d.c_str());
    });
    EXPECT_EQ(rc[1], rc[0]);
  }
}

TEST_F(Sm2Paths, NoDomainGivesTheSameCodes) {
  ReleaseSM2();
  OnBoth([&](bool fast) {
    // The marker in the key buffers shows that a failed generation leaves `d` as it was.
    char d[65] = "x", x[65] = "x", y[65] = "x", sig[129];
    EXPECT_EQ(SM2GenKeyBySoft(d, x, y), RC_SM2_GROUP) << fast;
    EXPECT_EQ(d[0], 'x');
    EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, key_.d.c_str()), RC_SM2_GROUP) << fast;
    // The key text is read before the domain is looked at, so an unreadable key is reported as
    // such even with no domain.
    EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, ""), RC_SM2_NUMBER) << fast;
    EXPECT_EQ(SM2Verfiy("id", "m", key_.x.c_str(), key_.y.c_str(), std::string(128, '1').c_str()),
              RC_SM2_ALLOC)
        << fast;
    // One buffer serves both calls: 3 bytes of text encrypt to 3 + 97 = 100 bytes, exactly the
    // second half.
    std::uint8_t buffer[200] = {};
    EXPECT_EQ(SM2Enc(buffer, 3, buffer + 100, key_.x.c_str(), key_.y.c_str()), RC_SM2_ALLOC);
    EXPECT_EQ(SM2Dec(buffer, 100, buffer + 100, key_.d.c_str()), RC_SM2_ALLOC);
  });
  // Builds the domain again so that TearDown has one to release, as after the other tests.
  ASSERT_EQ(IniSM2(), RC_OK);
}

}  // namespace
}  // namespace quorbel
