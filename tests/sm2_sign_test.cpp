// SPDX-License-Identifier: BSD-2-Clause
// Software SM2 signatures and digests, against OpenSSL's own SM2 as the independent peer.
#include "sm2/sm2_sign.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quorbel_result_codes.h"
#include "sm2/openssl_handles.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_digest.h"
#include "sm2/sm2_domain.h"
#include "sm2_test_peer.h"

namespace quorbel {
namespace {

using test::Bytes;
using test::KeyTexts;

// The one-shot digest fills all 32 bytes, the size of an SM3 result, so `length` is not needed
// afterwards.
Bytes Sm3Of(const std::string& text) {
  Bytes digest(32);
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sm3(), nullptr);
  return digest;
}

// The iterator range keeps zero bytes, which a C string would cut off.
Bytes Sm3Of(const Bytes& data) {
  return Sm3Of(std::string(data.begin(), data.end()));
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The hex text of a number a below 2^256, 64 digits.
std::string Hex64(const BIGNUM* v) {
  return test::Field(v);
}

class Sm2SignTest : public test::Sm2PeerKeyTest {
 protected:
  // The buffer is filled with 'Q' so that a missing NUL shows: strnlen then runs past 128 and a
  // caller's length check fails. It also keeps the read inside the buffer. The failure check is an
  // EXPECT because a function that returns a value cannot use ASSERT.
  std::string Sign(const std::string& id, const std::string& message, const std::string& d) {
    char sig[129];
    std::memset(sig, 'Q', sizeof sig);
    EXPECT_EQ(SM2Sign(id.c_str(), message.c_str(), "ignored", sig, d.c_str()), RC_OK);
    return std::string(sig, strnlen(sig, sizeof sig));
  }
  // Checks against the public half of the fixture's key, so signatures made with any other d fail
  // here.
  int Verify(const std::string& id, const std::string& message, const std::string& sig) {
    return SM2Verfiy(id.c_str(), message.c_str(), key_.x.c_str(), key_.y.c_str(), sig.c_str());
  }
};

struct Message {
  std::string id, message;
};
// Includes an empty ID, an empty message and both together, and an ID and a message that each span
// several 64-byte SM3 blocks.
const Message kMessages[] = {
    {"1234567812345678", "message digest"},
    {"", ""},
    {"ALICE123@YAHOO.COM", ""},
    {"", "x"},
    {std::string(300, 'i'), std::string(1000, 'm')},
};

// Ours signs SM3(M) as OpenSSL reads it, and OpenSSL's signatures verify here.
TEST_F(Sm2SignTest, InteroperatesWithOpenssl) {
  for (const auto& m : kMessages) {
    const std::string sig = Sign(m.id, m.message, key_.d);
    // Stops here on a wrong length, since the conversion to DER takes r and s from fixed halves of
    // the text.
    ASSERT_EQ(sig.size(), 128u);
    EXPECT_EQ(Verify(m.id, m.message, sig), RC_OK);
    // OpenSSL hashes Z and its input itself. Given SM3(M) as the input, it arrives at SM3(Z ||
    // SM3(M)), the digest that SM2Sign uses.
    EXPECT_TRUE(test::PeerVerify(peer_.get(), m.id, Sm3Of(m.message), test::SignatureDer(sig)))
        << "id '" << m.id << "'";

    // The opposite direction: OpenSSL signs, and its DER signature is turned into the 128-digit
    // text that SM2Verfiy reads.
    const std::string theirs =
        test::SignatureText(test::PeerSign(peer_.get(), m.id, Sm3Of(m.message)));
    EXPECT_EQ(Verify(m.id, m.message, theirs), RC_OK) << "id '" << m.id << "'";
    EXPECT_EQ(Verify(m.id, m.message, Lower(theirs)), RC_OK);
  }
}

TEST_F(Sm2SignTest, TwoSignaturesDifferAndBothVerify) {
  const std::string a = Sign("id", "message", key_.d);
  const std::string b = Sign("id", "message", key_.d);
  // Each signature draws a fresh random k, so equal inputs must give different texts. A repeated k
  // would let the private key be computed from the two signatures.
  EXPECT_NE(a, b);
  EXPECT_EQ(Verify("id", "message", a), RC_OK);
  EXPECT_EQ(Verify("id", "message", b), RC_OK);
}

// The e that GetZ, GetHashMsgValue and GetE give is the digest SM2Sign signs.
TEST_F(Sm2SignTest, SignsTheDigestOfGetE) {
  const std::string sig = Sign("some id", "some message", key_.d);
  std::uint8_t z[32], h[32], e[32];
  GetZ("some id", key_.x.c_str(), key_.y.c_str(), z);
  GetHashMsgValue("some message", h);
  GetE(z, h, e);
  // The peer takes e as the finished digest here and adds no Z, so this passes only if the three
  // calls give exactly what was signed.
  EXPECT_TRUE(test::PeerVerifyDigest(peer_.get(), Bytes(e, e + 32), test::SignatureDer(sig)));
  std::uint8_t e2[32];
  // The single call must give the same 32 bytes as the three separate steps.
  Sm2MessageDigest("some id", key_.x.c_str(), key_.y.c_str(), "some message", e2);
  EXPECT_EQ(std::memcmp(e, e2, 32), 0);
}

// Digests at and above n, where the modular additions must reduce e first.
TEST_F(Sm2SignTest, DigestCoreHandlesLargeDigests) {
  const EcKey ours = [&] {
    QUORBEL_OPENSSL_LEGACY_BEGIN
    EC_KEY* key = EC_KEY_new();
    // EC_KEY_set_group stores a copy of the group, so the key does not depend on the domain's own
    // object.
    EC_KEY_set_group(key, CurrentSm2Domain().group);
    BIGNUM* d = nullptr;
    BN_hex2bn(&d, key_.d.c_str());
    EC_POINT* p = EC_POINT_new(CurrentSm2Domain().group);
    // With only the first scalar given, EC_POINT_mul computes d times the generator, the public
    // key that belongs to d.
    EC_POINT_mul(CurrentSm2Domain().group, p, d, nullptr, nullptr, nullptr);
    EC_KEY_set_private_key(key, d);
    EC_KEY_set_public_key(key, p);
    // The key took copies of the point and the number, so both temporaries are released here; d is
    // wiped because it is the private key.
    EC_POINT_free(p);
    BN_clear_free(d);
    QUORBEL_OPENSSL_LEGACY_END
    return EcKey(key);
  }();
  // n is below 2^256, so a 32-byte digest can reach or pass it. The three values are 2^256 - 1, n,
  // which reduces to 0, and n + 1, which reduces to 1.
  for (const std::string& eText : {std::string(64, 'F'), std::string(kSm2N), test::NPlus(1)}) {
    const Bytes e = test::FromHex(eText);
    QUORBEL_OPENSSL_LEGACY_BEGIN
    const EC_GROUP* group = EC_KEY_get0_group(ours.get());
    const EC_POINT* pub = EC_KEY_get0_public_key(ours.get());
    Sig sig(Sm2SignScalar(e.data(), group, EC_KEY_get0_private_key(ours.get())));
    QUORBEL_OPENSSL_LEGACY_END
    ASSERT_TRUE(sig);
    // The get0 calls lend r and s, which stay owned by `sig`. Both are written at full width so
    // that s starts at digit 64.
    const std::string rs = Hex64(ECDSA_SIG_get0_r(sig.get())) + Hex64(ECDSA_SIG_get0_s(sig.get()));
    EXPECT_TRUE(test::PeerVerifyDigest(peer_.get(), e, test::SignatureDer(rs))) << eText;
    EXPECT_EQ(Sm2VerifyPoint(e.data(), ECDSA_SIG_get0_r(sig.get()), ECDSA_SIG_get0_s(sig.get()),
                             group, pub),
              1);

    const std::string theirs = test::SignatureText(test::PeerSignDigest(peer_.get(), e));
    // Null pointers make BN_hex2bn allocate the numbers, which are freed at the end of the round.
    // The check between is an EXPECT, so a failure does not skip the frees.
    BIGNUM *r = nullptr, *s = nullptr;
    BN_hex2bn(&r, theirs.substr(0, 64).c_str());
    BN_hex2bn(&s, theirs.substr(64).c_str());
    EXPECT_EQ(Sm2VerifyPoint(e.data(), r, s, group, pub), 1) << eText;
    BN_free(r);
    BN_free(s);
  }
}

TEST_F(Sm2SignTest, TamperedInputsDoNotVerify) {
  const std::string sig = Sign("signer", "the message", key_.d);
  auto flip = [](std::string text, std::size_t at) {
    // Swaps the digit for one that is certain to differ: '0' becomes '1' and anything else becomes
    // '0'.
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  struct Case {
    const char* what;
    std::string id, message, sig;
  };
  // Positions 10 and 63 fall in r, 64 and 127 in s, so the first and last digits of s and the last
  // of r are all shown to count.
  const Case cases[] = {
      {"message byte", "signer", "the messagf", sig},
      {"message shortened", "signer", "the messag", sig},
      {"ID character", "signeR", "the message", sig},
      {"ID emptied", "", "the message", sig},
      {"r digit", "signer", "the message", flip(sig, 10)},
      {"last r digit", "signer", "the message", flip(sig, 63)},
      {"s digit", "signer", "the message", flip(sig, 64)},
      {"last s digit", "signer", "the message", flip(sig, 127)},
      {"r and s swapped", "signer", "the message", sig.substr(64) + sig.substr(0, 64)},
  };
  for (const auto& c : cases) EXPECT_EQ(Verify(c.id, c.message, c.sig), RC_SM2_VERIFY) << c.what;
  // The untouched signature still verifies, so the refusals above come from the changes alone.
  EXPECT_EQ(Verify("signer", "the message", sig), RC_OK);
}

TEST_F(Sm2SignTest, OutOfRangeSignatureNumbersDoNotVerify) {
  const std::string sig = Sign("id", "m", key_.d);
  const std::string r = sig.substr(0, 64), s = sig.substr(64);
  const std::string zero(64, '0');
  struct Case {
    const char* what;
    std::string text;
  };
  // Valid r and s lie between 1 and n - 1. These texts can all be read as numbers, so the expected
  // code is RC_SM2_VERIFY and not RC_SM2_NUMBER. In the negative case the sign replaces the first
  // digit, which keeps s at position 64.
  const Case cases[] = {
      {"r zero", zero + s},
      {"s zero", r + zero},
      {"r = n", kSm2N + s},
      {"r above n", test::NPlus(5) + s},
      {"s = n", r + std::string(kSm2N)},
      {"r all F", std::string(64, 'F') + s},
      {"r negative", '-' + r.substr(1) + s},
  };
  for (const auto& c : cases) EXPECT_EQ(Verify("id", "m", c.text), RC_SM2_VERIFY) << c.what;
}

// Texts that are not 128 digits: r from the first 64 characters, s from the next 64, never
// read past the NUL.
TEST_F(Sm2SignTest, SignatureTextLengths) {
  const std::string sig = Sign("id", "m", key_.d);
  struct Case {
    std::string text;
    int rc;
  };
  // With 64 characters or fewer nothing is left for s, so it cannot be read. With 100, s is its
  // first 36 digits: a readable number, but the wrong one. Characters after the 128th are ignored,
  // while "zz" at position 64 leaves s without a leading digit.
  const Case cases[] = {
      {"", RC_SM2_NUMBER},
      {sig.substr(0, 10), RC_SM2_NUMBER},
      {sig.substr(0, 64), RC_SM2_NUMBER},
      {sig.substr(0, 100), RC_SM2_VERIFY},
      {sig.substr(0, 127), RC_SM2_VERIFY},
      {sig + "trailing text", RC_OK},
      {sig.substr(0, 64) + "zz" + sig.substr(66), RC_SM2_NUMBER},
  };
  for (const auto& c : cases) {
    // Exactly sized copies, so that a read past the NUL shows under the sanitizer.
    std::vector<char> exact(c.text.begin(), c.text.end());
    // The NUL is the last byte of the allocation, so reading one character further leaves it.
    exact.push_back('\0');
    EXPECT_EQ(SM2Verfiy("id", "m", key_.x.c_str(), key_.y.c_str(), exact.data()), c.rc)
        << c.text.size() << " characters";
  }
}

// Private keys the signer must refuse, each at its own step.
TEST_F(Sm2SignTest, PrivateKeyEdgeCases) {
  struct Case {
    std::string d;
    int rc;
  };
  const Case cases[] = {
      {std::string(64, '0'), RC_SM2_AFFINE},
      {"0", RC_SM2_AFFINE},
      {kSm2N, RC_SM2_AFFINE},
      {test::NPlus(1), RC_SM2_KEY_CHECK},
      {test::NPlus(12345), RC_SM2_KEY_CHECK},
      {test::NPlus(-1), RC_SM2_SIGN},
      {"", RC_SM2_NUMBER},
      {"xyz", RC_SM2_NUMBER},
      {" 1", RC_SM2_NUMBER},
      // Longer and signed texts, read in constant time as the 64-digit ones are.
      {test::Cat("00", kSm2N), RC_SM2_AFFINE},
      {test::Cat("0", test::NPlus(1)), RC_SM2_KEY_CHECK},
      {test::Cat("1", kSm2N), RC_SM2_KEY_CHECK},
      {test::Cat("000", test::NPlus(-1)), RC_SM2_SIGN},
      {"-1", RC_SM2_KEY_CHECK},
      {"-0", RC_SM2_AFFINE},
      {test::Cat("-", kSm2N), RC_SM2_AFFINE},
      {"-", RC_SM2_NUMBER},
  };
  for (const auto& c : cases) {
    char sig[129];
    std::memset(sig, 'Q', sizeof sig);
    EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, c.d.c_str()), c.rc) << c.d;
    EXPECT_EQ(std::string(sig, sizeof sig), std::string(129, 'Q')) << c.d;
  }
}

// A key of more than 64 digits signs as its value does, and coordinates written with more or
// fewer digits name the same key in the point and in the digest Z.
TEST_F(Sm2SignTest, EveryWrittenFormOfAKeyIsTheSameKey) {
  for (const std::string& d : {test::Cat("00", key_.d), test::Cat(std::string(100, '0'), key_.d)}) {
    const std::string sig = Sign("id", "m", d);
    EXPECT_EQ(Verify("id", "m", sig), RC_OK) << d;
  }
  const std::string sig = Sign("id", "m", key_.d);
  for (const auto& [x, y] :
       {std::pair{test::Cat("0", key_.x), key_.y}, std::pair{key_.x, test::Cat("000", key_.y)},
        std::pair{test::Cat(std::string(70, '0'), key_.x), Lower(key_.y)}}) {
    EXPECT_EQ(SM2Verfiy("id", "m", x.c_str(), y.c_str(), sig.c_str()), RC_OK) << x << " " << y;
  }
  // Another digest's signature still fails under the longer texts.
  EXPECT_EQ(SM2Verfiy("id", "n", test::Cat("0", key_.x).c_str(), key_.y.c_str(), sig.c_str()),
            RC_SM2_VERIFY);
}

// A coordinate of p or above is another name for a smaller one; it fails the key check in
// verification and encryption alike, as a point off the curve does.
TEST_F(Sm2SignTest, CoordinatesOfPOrAboveFailTheKeyCheck) {
  std::string x0, y0;
  test::SmallXPoint(&x0, &y0);
  const std::string sig = Sign("id", "m", key_.d);
  struct Case {
    const char* what;
    std::string x, y;
  };
  const Case cases[] = {
      {"x + p", test::PPlus(x0), y0},
      {"negative x", test::Cat("-", key_.x), key_.y},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SM2Verfiy("id", "m", c.x.c_str(), c.y.c_str(), sig.c_str()), RC_SM2_KEY_CHECK)
        << c.what;
    std::uint8_t plain[3] = {1, 2, 3}, cipher[3 + 97];
    EXPECT_EQ(SM2Enc(plain, 3, cipher, c.x.c_str(), c.y.c_str()), RC_SM2_KEY_CHECK) << c.what;
  }
  // y + p in 65 digits, for the signer's own key.
  BIGNUM* p = nullptr;
  BIGNUM* y = nullptr;
  BN_hex2bn(&p, kSm2P);
  BN_hex2bn(&y, key_.y.c_str());
  BN_add(y, y, p);
  char* text = BN_bn2hex(y);
  EXPECT_EQ(SM2Verfiy("id", "m", key_.x.c_str(), text, sig.c_str()), RC_SM2_KEY_CHECK);
  std::uint8_t plain[3] = {1, 2, 3}, cipher[3 + 97];
  EXPECT_EQ(SM2Enc(plain, 3, cipher, key_.x.c_str(), text), RC_SM2_KEY_CHECK);
  OPENSSL_free(text);
  BN_free(y);
  BN_free(p);
  // The same point under its own name is a key (verification merely fails).
  EXPECT_EQ(SM2Verfiy("id", "m", x0.c_str(), y0.c_str(), sig.c_str()), RC_SM2_VERIFY);
}

// Leading zeros in the key, in the coordinates and in r and s are kept and read back.
TEST_F(Sm2SignTest, LeadingZerosEverywhere) {
  // d = 1 written with and without its leading zeros gives the generator as public key.
  for (const std::string& d : {std::string(63, '0') + "1", std::string("1"), std::string("0001")}) {
    const std::string sig = Sign("id", "m", d);
    EXPECT_EQ(SM2Verfiy("id", "m", kSm2Gx, kSm2Gy, sig.c_str()), RC_OK) << d;
  }
  // A key whose X is below 2^248.
  test::Pkey small;
  KeyTexts smallKey;
  // About one key in 256 has an X starting with a zero byte, so this loop usually takes a few
  // hundred rounds.
  do {
    small = test::GenerateKey();
    smallKey = test::TextsOf(small.get());
  } while (smallKey.x.compare(0, 2, "00") != 0);
  const std::string sig = Sign("id", "m", smallKey.d);
  EXPECT_EQ(SM2Verfiy("id", "m", smallKey.x.c_str(), smallKey.y.c_str(), sig.c_str()), RC_OK);
  EXPECT_TRUE(
      test::PeerVerify(small.get(), "id", Sm3Of(std::string("m")), test::SignatureDer(sig)));

  // Signatures whose r, then whose s, is below 2^248.
  for (std::size_t part : {0u, 64u}) {
    std::string rs;
    do rs = Sign("id", "m", key_.d);
    while (rs.compare(part, 2, "00") != 0);
    EXPECT_EQ(Verify("id", "m", rs), RC_OK) << rs;
    EXPECT_TRUE(
        test::PeerVerify(peer_.get(), "id", Sm3Of(std::string("m")), test::SignatureDer(rs)));
  }
}

TEST_F(Sm2SignTest, PublicKeyEdgeCases) {
  const std::string sig = Sign("id", "m", key_.d);
  std::string offCurve = key_.y;
  // Changes the last digit of Y and keeps X, so the pair no longer satisfies the curve equation.
  offCurve[63] = offCurve[63] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string x, y;
    int rc;
  };
  // The origin is refused because the curve's constant term is not zero. The generator is a valid
  // point but not the signer's key, so it passes the key check and fails only at verification.
  const Case cases[] = {
      {"Y off the curve", key_.x, offCurve, RC_SM2_KEY_CHECK},
      {"point at the origin", std::string(64, '0'), std::string(64, '0'), RC_SM2_KEY_CHECK},
      {"X unreadable", "", key_.y, RC_SM2_NUMBER},
      {"Y unreadable", key_.x, "-", RC_SM2_NUMBER},
      {"another key", kSm2Gx, kSm2Gy, RC_SM2_VERIFY},
      {"lower case", Lower(key_.x), Lower(key_.y), RC_OK},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SM2Verfiy("id", "m", c.x.c_str(), c.y.c_str(), sig.c_str()), c.rc) << c.what;
}

// IDs beyond the two-byte ENTL still sign and verify, and differ from shorter IDs that share
// their ENTL.
TEST_F(Sm2SignTest, VeryLongIds) {
  // ENTL is the ID's length in bits, kept to 16 bits. 8192 bytes are 65536 bits and 65536 bytes
  // are 524288, and both leave 0.
  const std::string id8192(8192, 'a');
  const std::string id65536(65536, 'a');
  const std::string sig = Sign(id65536, "m", key_.d);
  EXPECT_EQ(Verify(id65536, "m", sig), RC_OK);
  // The ID's own bytes are hashed after ENTL, so an equal ENTL is not enough for another ID to
  // verify.
  EXPECT_EQ(Verify("", "m", sig), RC_SM2_VERIFY);
  EXPECT_EQ(Verify(id8192, "m", Sign(id8192, "m", key_.d)), RC_OK);
}

// Z against an independent computation over OpenSSL's own curve parameters.
TEST(Sm2Digest, GetZMatchesTheStandardsConstruction) {
  EC_GROUP* named = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
  // p is fetched along with a and b but does not go into Z.
  EC_GROUP_get_curve(named, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), gx, gy, nullptr);
  const test::Pkey key = test::GenerateKey();
  const KeyTexts texts = test::TextsOf(key.get());
  for (const std::string& id : {std::string(""), std::string("1234567812345678"),
                                std::string(8191, 'q'), std::string(9000, 'q')}) {
    Bytes input;
    // The mask keeps the low 16 bits: 8191 bytes give 65528, which still fits, and 9000 give
    // 72000, which becomes 6464, or 0x1940. The high byte, 0x19, goes first.
    const unsigned bits = static_cast<unsigned>(id.size() * 8) & 0xFFFF;
    input.push_back(static_cast<std::uint8_t>(bits >> 8));
    input.push_back(static_cast<std::uint8_t>(bits));
    input.insert(input.end(), id.begin(), id.end());
    // The order is fixed: a, b, the generator's x and y, then the key's x and y. Each is hashed as
    // a full 32-byte field, leading zeros included.
    for (const std::string& part :
         {test::Field(a), test::Field(b), test::Field(gx), test::Field(gy), texts.x, texts.y}) {
      const Bytes field = test::FromHex(part);
      input.insert(input.end(), field.begin(), field.end());
    }
    std::uint8_t z[32];
    GetZ(id.c_str(), texts.x.c_str(), texts.y.c_str(), z);
    EXPECT_EQ(Bytes(z, z + 32), Sm3Of(input)) << id.size() << "-byte ID";
  }
  for (BIGNUM* v : {p, a, b, gx, gy}) BN_free(v);
  EC_GROUP_free(named);
}

// Coordinate texts that are not 64 digits: shorter ones as numbers without leading zeros,
// longer ones cut to their first 64 characters; never more than the 32-byte field written.
TEST(Sm2Digest, GetZCoordinateTextLengths) {
  // The leading zeros let the same value be written as "ABC", so the short and long forms can be
  // compared.
  const std::string x = std::string(61, '0') + "ABC";
  const std::string y(64, '7');
  std::uint8_t expected[32];
  GetZ("id", x.c_str(), y.c_str(), expected);
  struct Case {
    std::string x, y;
    bool same;
  };
  // "ABC0" is a different number, sixteen times ABC, because short texts are aligned at their last
  // digit. A line break or more digits after the 64th character change nothing.
  const Case cases[] = {
      {"ABC", y, true},  {"abc", y, true},   {x + "\r\n", y, true}, {x + "FFFF", y + "1", true},
      {"ABD", y, false}, {"ABC0", y, false}, {"", y, false},
  };
  for (const auto& c : cases) {
    std::uint8_t z[33];
    // The byte after the 32-byte result is a guard: it must keep its value, or GetZ has written
    // too far.
    z[32] = 0x5A;
    GetZ("id", c.x.c_str(), c.y.c_str(), z);
    EXPECT_EQ(std::memcmp(z, expected, 32) == 0, c.same) << c.x;
    EXPECT_EQ(z[32], 0x5A);
  }
  std::uint8_t zeroZ[32], emptyZ[32];
  GetZ("id", std::string(64, '0').c_str(), y.c_str(), zeroZ);
  GetZ("id", "", y.c_str(), emptyZ);
  EXPECT_EQ(std::memcmp(zeroZ, emptyZ, 32), 0);
}

TEST(Sm2Digest, HashAndE) {
  std::uint8_t h[32];
  // "abc" is the published SM3 example, so this compares with a known answer and not with another
  // call.
  GetHashMsgValue("abc", h);
  EXPECT_EQ(test::ToHex(h, 32), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
  GetHashMsgValue("", h);
  EXPECT_EQ(test::ToHex(h, 32), "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
  std::uint8_t z[32], e[32];
  for (int i = 0; i < 32; ++i) z[i] = static_cast<std::uint8_t>(i);
  GetE(z, h, e);
  // E is the SM3 digest of the 64 bytes Z || H, in that order; `h` still holds the second digest
  // from above.
  Bytes joined(z, z + 32);
  joined.insert(joined.end(), h, h + 32);
  EXPECT_EQ(Bytes(e, e + 32), Sm3Of(joined));
}

}  // namespace
}  // namespace quorbel
