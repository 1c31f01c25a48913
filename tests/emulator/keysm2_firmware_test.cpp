// SPDX-License-Identifier: BSD-2-Clause
// The emulator's on-key SM2 firmware, driven command by command. The expected values are
// computed here from first principles (SM3 and curve arithmetic), not by the firmware's EVP
// calls, so that a wrong Z, a wrong ciphertext layout or a wrong signature order shows.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"
#include "support/hex.h"

namespace quorbel::emu {
namespace {

using Pin = std::array<std::uint8_t, 16>;

constexpr std::uint8_t kDone = 0x20;
constexpr std::uint8_t kPinAccepted = 0x20;
constexpr std::uint8_t kPinWrong = 0x21;
constexpr std::uint8_t kPinLocked = 0x22;

// The SM2 curve constants and the signer ID the key hashes into Z.
constexpr char kA[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr char kB[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr char kGx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr char kGy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
constexpr char kSignerId[] = "1234567812345678";

Bytes Sm3(const std::vector<Bytes>& parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr), 1);
  for (const Bytes& p : parts) EVP_DigestUpdate(md.get(), p.data(), p.size());
  Bytes out(32);
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &length);
  return out;
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t length) {
  return Bytes(b.begin() + at, b.begin() + at + length);
}

// A request as the firmware sees it: the command code at 0, fields at their offsets.
struct Request {
  explicit Request(std::uint8_t code, std::size_t length) : bytes(length, 0) { bytes[0] = code; }
  Request& Put(std::size_t at, const Bytes& field) {
    std::copy(field.begin(), field.end(), bytes.begin() + at);
    return *this;
  }
  Request& Put(std::size_t at, const Pin& pin) { return Put(at, Bytes(pin.begin(), pin.end())); }
  Bytes bytes;
};

class Sm2Firmware : public ::testing::Test {
 protected:
  Bytes Send(const Request& r) {
    Bytes answer;
    EXPECT_TRUE(HandleSm2Command(state, r.bytes, &answer));
    return answer;
  }
  Bytes Generate() { return Send(Request(0x37, 2)); }
  Bytes SetPin(const Pin& current, const Pin& next) {
    return Send(Request(0x36, 34).Put(1, current).Put(17, next));
  }
  Bytes Sign(std::uint8_t code, const Pin& pin, const Bytes& hash) {
    return Send(Request(code, 50).Put(1, pin).Put(17, hash));
  }
  Bytes Verify(const Bytes& e, const Bytes& rs) {
    return Send(Request(0x52, 98).Put(1, e).Put(33, rs));
  }
  Bytes Encrypt(const Bytes& plain) {
    Request r(0x34, plain.size() + 3);
    r.bytes[1] = static_cast<std::uint8_t>(plain.size());
    return Send(r.Put(2, plain));
  }
  Bytes Decrypt(const Pin& pin, const Bytes& cipher) {
    Request r(0x35, cipher.size() + 19);
    r.bytes[17] = static_cast<std::uint8_t>(cipher.size());
    return Send(r.Put(1, pin).Put(18, cipher));
  }
  // Z of the signer ID and the stored public key, from the curve constants.
  Bytes Z() {
    return Sm3({{0x00, 0x80},
                Bytes(kSignerId, kSignerId + 16),
                test::FromHex(kA),
                test::FromHex(kB),
                test::FromHex(kGx),
                test::FromHex(kGy),
                Bytes(state.sm2Public.begin(), state.sm2Public.begin() + 32),
                Bytes(state.sm2Public.begin() + 32, state.sm2Public.end())});
  }

  KeyState state = KeyState::Factory();
  Pin pin = kFactoryPin;
  Pin wrong = [] {
    Pin p = kFactoryPin;
    p[15] ^= 1;
    return p;
  }();
};

// r and s checked against the SM2 verification equation with the public key, by hand.
bool SignatureHolds(const KeyState& state, const Bytes& e, const Bytes& rs) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2),
                                                            EC_GROUP_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BN_CTX_start(ctx.get());
  BIGNUM* r = BN_bin2bn(rs.data(), 32, BN_CTX_get(ctx.get()));
  BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, BN_CTX_get(ctx.get()));
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* x = BN_CTX_get(ctx.get());
  BIGNUM* big_e = BN_bin2bn(e.data(), 32, BN_CTX_get(ctx.get()));
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(group.get()), EC_POINT_free);
  Bytes point{0x04};
  point.insert(point.end(), state.sm2Public.begin(), state.sm2Public.end());
  EC_POINT_oct2point(group.get(), p.get(), point.data(), point.size(), ctx.get());
  BN_mod_add(t, r, s, n, ctx.get());
  EC_POINT_mul(group.get(), p.get(), s, p.get(), t, ctx.get());
  EC_POINT_get_affine_coordinates(group.get(), p.get(), x, nullptr, ctx.get());
  BN_mod_add(x, x, big_e, n, ctx.get());
  const bool holds = BN_cmp(x, r) == 0;
  BN_CTX_end(ctx.get());
  return holds;
}

// C1 || C2 || C3 decrypted by hand: (x2, y2) = d * C1, C2 = M xor KDF(x2 || y2), C3 =
// SM3(x2 || M || y2). Returns M, or nothing when C3 does not match.
std::optional<Bytes> DecryptByHand(const KeyState& state, const Bytes& cipher) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2),
                                                            EC_GROUP_free);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> c1(EC_POINT_new(group.get()), EC_POINT_free);
  if (EC_POINT_oct2point(group.get(), c1.get(), cipher.data(), 65, nullptr) != 1) return {};
  std::unique_ptr<BIGNUM, decltype(&BN_free)> d(BN_bin2bn(state.sm2Private.data(), 32, nullptr),
                                                BN_free);
  EC_POINT_mul(group.get(), c1.get(), nullptr, c1.get(), d.get(), nullptr);
  Bytes xy(65);
  EC_POINT_point2oct(group.get(), c1.get(), POINT_CONVERSION_UNCOMPRESSED, xy.data(), 65, nullptr);
  const Bytes x2 = Slice(xy, 1, 32), y2 = Slice(xy, 33, 32);
  const std::size_t length = cipher.size() - 97;
  Bytes stream;
  for (std::uint32_t counter = 1; stream.size() < length; ++counter) {
    const Bytes block =
        Sm3({x2,
             y2,
             {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
              static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)}});
    stream.insert(stream.end(), block.begin(), block.end());
  }
  Bytes plain(length);
  for (std::size_t i = 0; i < length; ++i) plain[i] = cipher[65 + i] ^ stream[i];
  if (Sm3({x2, plain, y2}) != Slice(cipher, 65 + length, 32)) return {};
  return plain;
}

TEST_F(Sm2Firmware, GeneratedPairIsStoredAndReadBack) {
  state.sm2UserBlock.fill(0xAA);
  const Bytes g = Generate();
  ASSERT_EQ(g.size(), 98u);
  EXPECT_EQ(g[0], kDone);
  EXPECT_EQ(g[33], 0x04);
  EXPECT_EQ(Slice(g, 1, 32), Bytes(state.sm2Private.begin(), state.sm2Private.end()));

  const Bytes pub = Send(Request(0x33, 2));
  ASSERT_EQ(pub.size(), 146u);
  EXPECT_EQ(pub[0], kDone);
  EXPECT_EQ(Slice(pub, 1, 64), Slice(g, 34, 64));
  EXPECT_EQ(Slice(pub, 65, 80), Bytes(80, 0)) << "a new pair comes with a cleared user block";

  // The public half is d times the generator: the pair is accepted back as it stands.
  KeyState other = KeyState::Factory();
  Bytes answer;
  Request store(0x32, 178);
  store.Put(1, Slice(g, 1, 32)).Put(33, Slice(g, 34, 64));
  ASSERT_TRUE(HandleSm2Command(other, store.bytes, &answer));
  EXPECT_EQ(answer, Bytes{kDone});

  EXPECT_NE(Slice(Generate(), 1, 32), Slice(g, 1, 32)) << "each generation draws a new key";
}

TEST_F(Sm2Firmware, StoreKeepsTheUserBlockAndRefusesAPairThatDoesNotHoldTogether) {
  const Bytes g = Generate();
  Bytes user(80);
  for (int i = 0; i < 80; ++i) user[i] = static_cast<std::uint8_t>(i + 1);
  KeyState fresh = KeyState::Factory();
  std::swap(state, fresh);

  EXPECT_EQ(Send(Request(0x33, 2))[0], 0x21) << "no key pair stored yet";
  EXPECT_EQ(
      Send(Request(0x32, 178).Put(1, Slice(g, 1, 32)).Put(33, Slice(g, 34, 64)).Put(97, user)),
      Bytes{kDone});
  const Bytes pub = Send(Request(0x33, 2));
  EXPECT_EQ(Slice(pub, 1, 64), Slice(g, 34, 64));
  EXPECT_EQ(Slice(pub, 65, 80), user);
  EXPECT_EQ(pub[145], 0);

  Bytes badX = Slice(g, 34, 64);
  badX[5] ^= 0x40;
  const Bytes zero(32, 0);
  for (const auto& [d, xy] : std::vector<std::pair<Bytes, Bytes>>{
           {Slice(g, 1, 32), badX}, {zero, Slice(g, 34, 64)}, {zero, Bytes(64, 0)}}) {
    EXPECT_EQ(Send(Request(0x32, 178).Put(1, d).Put(33, xy)), Bytes{0x23});
  }
  EXPECT_EQ(Slice(Send(Request(0x33, 2)), 1, 64), Slice(g, 34, 64))
      << "a refused pair leaves the stored one in place";
}

TEST_F(Sm2Firmware, PinChangesAndLocksAfterFiveWrongTries) {
  Pin next{};
  std::memcpy(next.data(), "new pin 12345678", 16);
  EXPECT_EQ(SetPin(wrong, next), (Bytes{kDone, kPinWrong}));
  EXPECT_EQ(SetPin(pin, next), (Bytes{kDone, kPinAccepted}));
  EXPECT_EQ(SetPin(pin, next), (Bytes{kDone, kPinWrong})) << "the old PIN no longer counts";

  // Four wrong tries in a row (the old PIN above was the first), then the right PIN
  // restores the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SetPin(wrong, next)[1], kPinWrong);
  EXPECT_EQ(SetPin(next, next)[1], kPinAccepted);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SetPin(wrong, next)[1], kPinWrong);
  EXPECT_EQ(SetPin(wrong, next)[1], kPinLocked);
  EXPECT_EQ(SetPin(next, pin)[1], kPinLocked) << "a locked PIN stays locked";
  Generate();
  EXPECT_EQ(Sign(0x51, next, Bytes(32, 1))[1], kPinLocked);
  EXPECT_EQ(Decrypt(next, Bytes(98, 0))[2], kPinLocked);
  EXPECT_EQ(state.pin, next);
}

class Sm2FirmwareSign : public Sm2Firmware, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(Sm2FirmwareSign, SignsSm3OfZAndTheHashWithTheStoredKey) {
  Generate();
  const Bytes hash = Sm3({Bytes{'a', 'b', 'c'}});
  const Bytes answer = Sign(GetParam(), pin, hash);
  ASSERT_EQ(answer.size(), 66u);
  EXPECT_EQ(answer[0], kDone);
  EXPECT_EQ(answer[1], kPinAccepted);
  const Bytes e = Sm3({Z(), hash});
  EXPECT_TRUE(SignatureHolds(state, e, Slice(answer, 2, 64)));
  EXPECT_FALSE(
      SignatureHolds(state, Sm3({Z(), Sm3({Bytes{'a', 'b', 'd'}})}), Slice(answer, 2, 64)));
  EXPECT_EQ(Verify(e, Slice(answer, 2, 64)), (Bytes{kDone, 0x01, 0}));
}

TEST_P(Sm2FirmwareSign, RefusesAWrongPinAndAMissingKeyPair) {
  const Bytes noPair = Sign(GetParam(), pin, Bytes(32, 7));
  EXPECT_EQ(noPair[0], 0x21);
  EXPECT_EQ(noPair[1], kPinAccepted);
  Generate();
  const Bytes refused = Sign(GetParam(), wrong, Bytes(32, 7));
  EXPECT_EQ(refused[1], kPinWrong);
  EXPECT_EQ(Slice(refused, 2, 64), Bytes(64, 0));
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sm2FirmwareSign, ::testing::Values(0x51, 0x54));

TEST_F(Sm2Firmware, VerifyGivesItsVerdictOnTheDigestItIsSent) {
  EXPECT_EQ(Verify(Bytes(32, 1), Bytes(64, 1))[0], 0x21) << "no key pair stored";
  Generate();
  const Bytes e = Sm3({Z(), Sm3({Bytes{'m'}})});
  const Bytes rs = Slice(Sign(0x51, pin, Sm3({Bytes{'m'}})), 2, 64);
  Bytes tamperedS = rs;
  tamperedS[63] ^= 1;
  Bytes tamperedE = e;
  tamperedE[0] ^= 0x80;
  struct Case {
    Bytes e, rs;
    std::uint8_t verdict;
  };
  for (const Case& c : std::vector<Case>{{e, rs, 0x01},
                                         {e, tamperedS, 0x00},
                                         {tamperedE, rs, 0x00},
                                         {e, Bytes(64, 0), 0x00},
                                         {e, Bytes(64, 0xFF), 0x00}}) {
    EXPECT_EQ(Verify(c.e, c.rs), (Bytes{kDone, c.verdict, 0}));
  }
}

class Sm2FirmwarePieces : public Sm2Firmware, public ::testing::WithParamInterface<int> {};

TEST_P(Sm2FirmwarePieces, EncryptsToC1C2C3AndDecryptsBehindThePin) {
  Generate();
  Bytes plain(GetParam());
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(3 * i + 1);
  const Bytes answer = Encrypt(plain);
  ASSERT_EQ(answer.size(), plain.size() + 100);
  EXPECT_EQ(answer[0], kDone);
  EXPECT_EQ(answer[1], 1);
  EXPECT_EQ(answer.back(), 0);
  const Bytes cipher = Slice(answer, 2, plain.size() + 97);
  EXPECT_EQ(cipher[0], 0x04);
  EXPECT_EQ(DecryptByHand(state, cipher), plain);

  const Bytes back = Decrypt(pin, cipher);
  ASSERT_EQ(back.size(), cipher.size() - 93);
  EXPECT_EQ(back[0], kDone);
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[2], kPinAccepted);
  EXPECT_EQ(Slice(back, 3, plain.size()), plain);
  EXPECT_EQ(back.back(), 0);

  EXPECT_NE(Slice(Encrypt(plain), 2, cipher.size()), cipher) << "each piece draws a new k";
}

INSTANTIATE_TEST_SUITE_P(Lengths, Sm2FirmwarePieces, ::testing::Values(1, 44, 127, 128));

TEST_F(Sm2Firmware, DecryptRefusals) {
  Generate();
  const Bytes cipher = Slice(Encrypt(Bytes(20, 0x5A)), 2, 117);
  Bytes badC1 = cipher, badC2 = cipher, badC3 = cipher;
  badC1[10] ^= 1;
  badC2[70] ^= 1;
  badC3[cipher.size() - 1] ^= 1;
  struct Case {
    const char* what;
    Pin pin;
    Bytes cipher;
    std::uint8_t status, flag, pinStatus;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong PIN", wrong, cipher, kDone, 0, kPinWrong},
           {"C1 off the curve", pin, badC1, kDone, 0, kPinAccepted},
           {"C2 changed", pin, badC2, kDone, 0, kPinAccepted},
           {"C3 changed", pin, badC3, kDone, 0, kPinAccepted},
           {"shorter than 97 bytes", pin, Bytes(50, 4), 0x22, 0, kPinAccepted},
       }) {
    const Bytes answer = Decrypt(c.pin, c.cipher);
    ASSERT_GE(answer.size(), 3u) << c.what;
    EXPECT_EQ(answer[0], c.status) << c.what;
    EXPECT_EQ(answer[1], c.flag) << c.what;
    EXPECT_EQ(answer[2], c.pinStatus) << c.what;
    EXPECT_TRUE(std::all_of(answer.begin() + 3, answer.end(), [](auto b) { return b == 0; }))
        << c.what << ": nothing of a refused piece is handed out";
  }
}

TEST_F(Sm2Firmware, EncryptRefusesBadLengthsAndAMissingKeyPair) {
  EXPECT_EQ(Encrypt(Bytes(5, 1))[0], 0x21);
  Generate();
  Request zero(0x34, 3);
  EXPECT_EQ(Send(zero)[0], 0x22);
  Request tooLong(0x34, 133);
  tooLong.bytes[1] = 129;
  EXPECT_EQ(Send(tooLong)[0], 0x22);
}

TEST(Sm2FirmwareFamily, LeavesOtherCommandsToOtherFamilies) {
  KeyState state = KeyState::Factory();
  Bytes answer;
  for (std::uint8_t code : {0x01, 0x10, 0x31, 0x38, 0x50, 0x53, 0x55}) {
    EXPECT_FALSE(HandleSm2Command(state, Bytes{code, 0}, &answer)) << int(code);
  }
}

}  // namespace
}  // namespace quorbel::emu
