// SPDX-License-Identifier: BSD-2-Clause
// The key's SM2 (the emulator's, on OpenSSL's EVP) against the library's host SM2: each
// side's signatures and ciphertexts must be the other's.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel::test {
namespace {

using emu::Bytes;
using Pin = std::array<unsigned char, 16>;
using KeyText = std::array<char, 65>;

// The signer ID the emulated key hashes into Z (docs/emulator.md).
constexpr char kKeySignerId[] = "1234567812345678";

class KeySm2Cross : public EmulatedKeyTest {
 protected:
  void SetUp() override { ASSERT_EQ(IniSM2(), RC_OK); }
  void TearDown() override { ReleaseSM2(); }

  void GenerateOnKey() { ASSERT_EQ(YT_GenKeyPair(d.data(), x.data(), y.data(), ""), RC_OK); }

  Pin pin = emu::kFactoryPin;
  KeyText d{}, x{}, y{};
};

TEST_F(KeySm2Cross, KeySignaturesVerifyOnTheHost) {
  GenerateOnKey();
  for (const char* message : {"", "abc", "a message the key signs"}) {
    std::array<char, 129> a{}, b{};
    ASSERT_EQ(YtSign(message, a.data(), pin.data(), ""), RC_OK);
    ASSERT_EQ(YtSign_2(message, b.data(), pin.data(), ""), RC_OK);
    EXPECT_EQ(SM2Verfiy(kKeySignerId, message, x.data(), y.data(), a.data()), RC_OK) << message;
    EXPECT_EQ(SM2Verfiy(kKeySignerId, message, x.data(), y.data(), b.data()), RC_OK) << message;
    EXPECT_EQ(SM2Verfiy("1234567812345679", message, x.data(), y.data(), a.data()), RC_SM2_VERIFY)
        << "Z is made from the key's signer ID";
    EXPECT_EQ(SM2Verfiy(kKeySignerId, "another message", x.data(), y.data(), a.data()),
              RC_SM2_VERIFY);
  }
}

TEST_F(KeySm2Cross, AHostKeyPairStoredOnTheKeySigns) {
  KeyText hd{}, hx{}, hy{};
  ASSERT_EQ(SM2GenKeyBySoft(hd.data(), hx.data(), hy.data()), RC_OK);
  ASSERT_EQ(Set_SM2_KeyPair(hd.data(), hx.data(), hy.data(), nullptr, ""), RC_OK);
  std::array<char, 129> sig{};
  ASSERT_EQ(YtSign("stored", sig.data(), pin.data(), ""), RC_OK);
  EXPECT_EQ(SM2Verfiy(kKeySignerId, "stored", hx.data(), hy.data(), sig.data()), RC_OK);
}

TEST_F(KeySm2Cross, TheKeyVerifiesHostSignatures) {
  GenerateOnKey();
  for (const char* id : {kKeySignerId, "ALICE123@YAHOO.COM", ""}) {
    std::array<char, 129> sig{};
    ASSERT_EQ(SM2Sign(id, "signed on the host", nullptr, sig.data(), d.data()), RC_OK);
    int verdict = -1;
    EXPECT_EQ(YtVerfiy(id, "signed on the host", x.data(), y.data(), sig.data(), &verdict, ""),
              RC_OK);
    EXPECT_EQ(verdict, 1) << id;

    for (std::size_t at : {std::size_t{5}, std::size_t{100}}) {
      std::array<char, 129> tampered = sig;
      tampered[at] = tampered[at] == '1' ? '2' : '1';
      verdict = -1;
      EXPECT_EQ(
          YtVerfiy(id, "signed on the host", x.data(), y.data(), tampered.data(), &verdict, ""),
          RC_OK);
      EXPECT_EQ(verdict, 0) << id << ", character " << at;
    }
    verdict = -1;
    YtVerfiy(id, "signed elsewhere", x.data(), y.data(), sig.data(), &verdict, "");
    EXPECT_EQ(verdict, 0);
  }
}

TEST_F(KeySm2Cross, KeyCiphertextDecryptsOnTheHostAndBack) {
  GenerateOnKey();
  Bytes plain(300);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i ^ 0x5A);

  Bytes cipher(591);
  ASSERT_EQ(SM2_EncBuf(plain.data(), cipher.data(), 300, ""), RC_OK);
  Bytes host;
  for (std::size_t at = 0; at < cipher.size(); at += 225) {
    const std::size_t k = std::min<std::size_t>(225, cipher.size() - at);
    Bytes piece(k - 97);
    ASSERT_EQ(SM2Dec(cipher.data() + at, static_cast<int>(k), piece.data(), d.data()), RC_OK);
    host.insert(host.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(host, plain);

  // The host's ciphertexts, one per 128-byte piece, decrypt on the key.
  Bytes fromHost;
  for (std::size_t at = 0; at < plain.size(); at += 128) {
    const std::size_t k = std::min<std::size_t>(128, plain.size() - at);
    Bytes piece(k + 97);
    ASSERT_EQ(SM2Enc(plain.data() + at, static_cast<int>(k), piece.data(), x.data(), y.data()),
              RC_OK);
    fromHost.insert(fromHost.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(fromHost.size(), 591u);
  Bytes back(300);
  ASSERT_EQ(SM2_DecBuf(fromHost.data(), back.data(), 591, pin.data(), ""), RC_OK);
  EXPECT_EQ(back, plain);

  fromHost[591 - 1] ^= 1;  // C3 of the last piece
  EXPECT_EQ(SM2_DecBuf(fromHost.data(), back.data(), 591, pin.data(), ""), RC_SM2_NOT_DONE);
}

}  // namespace
}  // namespace quorbel::test
