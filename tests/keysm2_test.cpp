// SPDX-License-Identifier: BSD-2-Clause
// The on-key SM2 exports against the emulated key: the requests they send (from the machine's
// record), how they read the key's status bytes, what reaches the caller's buffers, and the
// piecewise loops. On the U-disk route a request reaches the firmware exactly as long as the
// library sent it, so the request lengths are read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quorbel.h"
#include "sm2/sm2_digest.h"
#include "support/emulated_key.h"
#include "support/hex.h"

namespace quorbel::test {
namespace {

using emu::Bytes;
using Pin = std::array<unsigned char, 16>;

constexpr std::uint8_t kGenerate = 0x37, kStore = 0x32, kReadPublic = 0x33, kSetPin = 0x36,
                       kSign = 0x51, kSign2 = 0x54, kVerify = 0x52, kEncrypt = 0x34,
                       kDecrypt = 0x35;

// A text buffer pre-filled with a sentinel, to show what a call cleared or left alone.
template <std::size_t N>
struct Text {
  Text() { data.fill('#'); }
  char* get() { return data.data(); }
  std::string str() const { return std::string(data.data(), strnlen(data.data(), N)); }
  bool Cleared(std::size_t n = N) const {
    return std::all_of(data.begin(), data.begin() + n, [](char c) { return c == 0; });
  }
  bool Untouched() const {
    return std::all_of(data.begin(), data.end(), [](char c) { return c == '#'; });
  }
  std::array<char, N> data;
};
using KeyText = Text<65>;
using SignatureText = Text<129>;

// An answer of `size` bytes, zero but for the bytes given.
Bytes Answer(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  Bytes a(size, 0);
  for (auto [at, value] : set) a.at(at) = value;
  return a;
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t length) {
  return Bytes(b.begin() + at, b.begin() + at + length);
}

class KeySm2 : public EmulatedKeyTest {
 protected:
  // The requests of one command code, as they reached the firmware (command code at 0).
  std::vector<Bytes> Sent(std::uint8_t code) const {
    std::vector<Bytes> out;
    for (const Bytes& c : Commands()) {
      if (!c.empty() && c[0] == code) out.push_back(c);
    }
    return out;
  }
  Bytes LastSent(std::uint8_t code) const {
    const auto all = Sent(code);
    return all.empty() ? Bytes{} : all.back();
  }
  void GenerateOnKey() {
    ASSERT_EQ(YT_GenKeyPair(d.get(), x.get(), y.get(), ""), RC_OK);
    machine().ClearTraffic();
  }

  Pin pin = emu::kFactoryPin;
  KeyText d, x, y;
};

// --- key pair and PIN ------------------------------------------------------------------

TEST_F(KeySm2, GeneratedTextsAreTheKeysBytesAndStoreSendsThemBack) {
  std::array<unsigned char, 80> user{};
  for (int i = 0; i < 80; ++i) user[i] = static_cast<unsigned char>(0x80 + i);
  ASSERT_EQ(YT_GenKeyPair(d.get(), x.get(), y.get(), ""), RC_OK);
  EXPECT_EQ(LastSent(kGenerate).at(1), 0) << "offset 2 is zero";
  EXPECT_EQ(d.str(), ToHex(Bytes(state().sm2Private.begin(), state().sm2Private.end())));
  EXPECT_EQ(x.str() + y.str(), ToHex(Bytes(state().sm2Public.begin(), state().sm2Public.end())));

  ASSERT_EQ(Set_SM2_KeyPair(d.get(), x.get(), y.get(), user.data(), ""), RC_OK);
  const Bytes store = LastSent(kStore);
  EXPECT_EQ(ToHex(Slice(store, 1, 96)), d.str() + x.str() + y.str());
  EXPECT_EQ(Slice(store, 97, 80), Bytes(user.begin(), user.end()));

  KeyText px, py;
  std::array<unsigned char, 80> back{};
  ASSERT_EQ(Get_SM2_PubKey(px.get(), py.get(), back.data(), ""), RC_OK);
  EXPECT_EQ(px.str(), x.str());
  EXPECT_EQ(py.str(), y.str());
  EXPECT_EQ(back, user);
}

TEST_F(KeySm2, StoreWithoutUserBlockSendsZerosAndAZeroPastTheEnd) {
  AddKeyDisk();
  GenerateOnKey();
  EXPECT_EQ(Set_SM2_KeyPair(d.get(), x.get(), y.get(), nullptr, kKeyDiskPath), RC_OK);
  const Bytes store = LastSent(kStore);
  ASSERT_EQ(store.size(), 178u) << "request length 178";
  EXPECT_EQ(Slice(store, 97, 80), Bytes(80, 0));
  EXPECT_EQ(store[177], 0);
}

// How key and coordinate texts become the 32-byte fields of the Store request.
struct KeyTextCase {
  const char* what;
  std::string text;
  std::string field;  // the 64 digits sent
};

class KeySm2KeyTexts : public KeySm2, public testing::WithParamInterface<KeyTextCase> {};

TEST_P(KeySm2KeyTexts, BecomeTheFieldsSent) {
  const std::string& text = GetParam().text;
  Set_SM2_KeyPair(text.c_str(), text.c_str(), text.c_str(), nullptr, "");
  const Bytes store = LastSent(kStore);
  ASSERT_FALSE(store.empty());
  for (int field = 0; field < 3; ++field) {
    EXPECT_EQ(ToHex(Slice(store, 1 + 32 * field, 32)), GetParam().field)
        << GetParam().what << ", field " << field;
  }
}

const std::string kDigits64 = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
const std::string kField64 = "00112233445566778899AABBCCDDEEFFFFEEDDCCBBAA99887766554433221100";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeySm2KeyTexts,
    testing::Values(KeyTextCase{"64 digits, either case", kDigits64, kField64},
                    KeyTextCase{"upper case", kField64, kField64},
                    KeyTextCase{"longer: only the first 64 count", kDigits64 + "ABCDEF", kField64},
                    KeyTextCase{"shorter: a number without its leading zeros", "1A2B",
                                std::string(60, '0') + "1A2B"},
                    KeyTextCase{"odd length", "ABC", std::string(61, '0') + "ABC"},
                    KeyTextCase{"empty", "", std::string(64, '0')},
                    KeyTextCase{"foreign characters read as 0", "zz" + kDigits64.substr(2),
                                "00" + kField64.substr(2)}));

TEST_F(KeySm2, SetPinSendsBothPinsAndChangesThePin) {
  Pin next;
  std::memcpy(next.data(), "0123456789abcdef", 16);
  AddKeyDisk();
  EXPECT_EQ(YtSetPin(pin.data(), next.data(), kKeyDiskPath), RC_OK);
  const Bytes sent = LastSent(kSetPin);
  ASSERT_EQ(sent.size(), 34u);
  EXPECT_EQ(Slice(sent, 1, 16), Bytes(pin.begin(), pin.end()));
  EXPECT_EQ(Slice(sent, 17, 16), Bytes(next.begin(), next.end()));
  EXPECT_EQ(sent[33], 0);
  EXPECT_EQ(YtSetPin(pin.data(), next.data(), ""), RC_PIN_REFUSED) << "the old PIN is gone";
  EXPECT_EQ(YtSetPin(next.data(), pin.data(), ""), RC_OK);
}

// Every command's request and response lengths, read on the U-disk route: the data-out phase
// carries the slot and the request, the data-in phase asks for exactly the response length.
TEST_F(KeySm2, RequestAndResponseLengths) {
  AddKeyDisk();
  GenerateOnKey();
  const char* disk = kKeyDiskPath;
  struct Case {
    const char* what;
    std::uint8_t code;
    std::uint32_t request, response;
    std::function<void()> call;
  };
  Bytes plain(44, 0x31), cipher(141), back(44);
  SignatureText sig;
  int verdict = 0;
  std::array<unsigned char, 80> user{};
  const std::vector<Case> cases = {
      {"generate", kGenerate, 2, 98, [&] { YT_GenKeyPair(d.get(), x.get(), y.get(), disk); }},
      {"store", kStore, 178, 1, [&] { Set_SM2_KeyPair(d.get(), x.get(), y.get(), nullptr, disk); }},
      {"read public key", kReadPublic, 2, 146,
       [&] { Get_SM2_PubKey(x.get(), y.get(), user.data(), disk); }},
      {"set PIN", kSetPin, 34, 2, [&] { YtSetPin(pin.data(), pin.data(), disk); }},
      {"sign", kSign, 50, 66, [&] { YtSign("m", sig.get(), pin.data(), disk); }},
      {"sign, second form", kSign2, 50, 66, [&] { YtSign_2("m", sig.get(), pin.data(), disk); }},
      {"verify", kVerify, 98, 3,
       [&] { YtVerfiy("", "m", x.get(), y.get(), sig.get(), &verdict, disk); }},
      {"encrypt 44 bytes", kEncrypt, 47, 144,
       [&] { SM2_EncBuf(plain.data(), cipher.data(), 44, disk); }},
      {"decrypt 141 bytes", kDecrypt, 160, 48,
       [&] { SM2_DecBuf(cipher.data(), back.data(), 141, pin.data(), disk); }},
  };
  for (const Case& c : cases) {
    machine().ClearTraffic();
    const std::size_t before = platform().ScsiCalls().size();
    c.call();
    const auto calls = platform().ScsiCalls();
    ASSERT_EQ(calls.size(), before + 2) << c.what;
    const auto& out = calls[before].record.sptd;
    const auto& in = calls[before + 1].record.sptd;
    EXPECT_EQ(out.DataIn, kScsiDataOut) << c.what;
    EXPECT_EQ(out.DataTransferLength, c.request + 1) << c.what;
    EXPECT_EQ(calls[before].dataOut.at(1), c.code) << c.what;
    EXPECT_EQ(in.DataIn, kScsiDataIn) << c.what;
    EXPECT_EQ(in.DataTransferLength, c.response) << c.what;
  }
  EXPECT_EQ(back, plain);
}

// --- the status checks, one table per command --------------------------------------------

struct StatusCase {
  Bytes answer;
  int rc;
};

TEST_F(KeySm2, GenerateKeyPairStatus) {
  for (const StatusCase& c : std::vector<StatusCase>{
           {Answer(98, {{0, 0x21}}), RC_KEYGEN_REFUSED},
           {Answer(98, {{0, 0x00}}), RC_KEYGEN_REFUSED},
       }) {
    machine().ChooseAnswer(0, kGenerate, c.answer, 1);
    KeyText a, b, e;
    EXPECT_EQ(YT_GenKeyPair(a.get(), b.get(), e.get(), ""), c.rc);
    EXPECT_TRUE(a.Cleared() && b.Cleared() && e.Cleared()) << "failed outputs are empty texts";
  }
  // The private key comes from offsets 1..32; offset 33 does not show anywhere.
  Bytes answer(98, 0);
  answer[0] = 0x20;
  for (int i = 0; i < 32; ++i) answer[1 + i] = static_cast<std::uint8_t>(i);
  answer[33] = 0x99;
  for (int i = 0; i < 64; ++i) answer[34 + i] = static_cast<std::uint8_t>(0xA0 + i);
  machine().ChooseAnswer(0, kGenerate, answer, 1);
  EXPECT_EQ(YT_GenKeyPair(d.get(), x.get(), y.get(), ""), RC_OK);
  EXPECT_EQ(d.str().substr(0, 6), "000102");
  EXPECT_EQ(d.str(), ToHex(Slice(answer, 1, 32)));
  EXPECT_EQ(x.str(), ToHex(Slice(answer, 34, 32)));
  EXPECT_EQ(y.str(), ToHex(Slice(answer, 66, 32)));
}

TEST_F(KeySm2, StoreAndReadPublicKeyStatus) {
  GenerateOnKey();
  for (std::uint8_t status : {0x21, 0x00}) {
    machine().ChooseAnswer(0, kStore, {status}, 1);
    EXPECT_EQ(Set_SM2_KeyPair(d.get(), x.get(), y.get(), nullptr, ""), RC_STATUS_MARK);

    machine().ChooseAnswer(0, kReadPublic, Answer(146, {{0, status}, {1, 0x11}, {70, 0x22}}), 1);
    KeyText px, py;
    std::array<unsigned char, 80> user;
    user.fill(0x5C);
    EXPECT_EQ(Get_SM2_PubKey(px.get(), py.get(), user.data(), ""), RC_STATUS_MARK);
    EXPECT_TRUE(px.Cleared() && py.Cleared());
    EXPECT_TRUE(std::all_of(user.begin(), user.end(), [](auto b) { return b == 0x5C; }))
        << "the user block is not written after a failure";
  }
}

TEST_F(KeySm2, SetPinStatus) {
  for (const StatusCase& c : std::vector<StatusCase>{
           {{0x20, 0x00}, RC_PIN_REFUSED},
           {{0x00, 0x20}, RC_STATUS_MARK},
           {{0x21, 0x00}, RC_STATUS_MARK},  // the status byte is examined first
           {{0x20, 0x20}, RC_OK},
       }) {
    machine().ChooseAnswer(0, kSetPin, c.answer, 1);
    EXPECT_EQ(YtSetPin(pin.data(), pin.data(), ""), c.rc) << ToHex(c.answer);
  }
}

class KeySm2SignForms : public KeySm2,
                        public testing::WithParamInterface<std::pair<std::uint8_t, bool>> {
 protected:
  int SignWith(const char* message, char* signature, const unsigned char* p,
               const char* keyPath = "") {
    return GetParam().second ? YtSign_2(message, signature, p, keyPath)
                             : YtSign(message, signature, p, keyPath);
  }
  std::uint8_t code() const { return GetParam().first; }
};

TEST_P(KeySm2SignForms, SignStatus) {
  for (const StatusCase& c : std::vector<StatusCase>{
           {Answer(66, {{0, 0x00}, {1, 0x00}}), RC_PIN_REFUSED},  // the PIN status first
           {Answer(66, {{0, 0x21}, {1, 0x00}}), RC_PIN_REFUSED},
           {Answer(66, {{0, 0x00}, {1, 0x20}, {2, 0x77}}), RC_STATUS_MARK},
           {Answer(66, {{0, 0x21}, {1, 0x20}}), RC_STATUS_MARK},
       }) {
    machine().ChooseAnswer(0, code(), c.answer, 1);
    SignatureText sig;
    EXPECT_EQ(SignWith("m", sig.get(), pin.data()), c.rc) << ToHex(Slice(c.answer, 0, 2));
    EXPECT_TRUE(sig.Cleared()) << "a failed signature is an empty text";
  }
  Bytes answer(66);
  answer[0] = answer[1] = 0x20;
  for (int i = 0; i < 64; ++i) answer[2 + i] = static_cast<std::uint8_t>(i);
  machine().ChooseAnswer(0, code(), answer, 1);
  SignatureText sig;
  ASSERT_EQ(SignWith("m", sig.get(), pin.data()), RC_OK);
  EXPECT_EQ(sig.str().size(), 128u);
  EXPECT_EQ(sig.str().substr(0, 6), "000102");
  EXPECT_EQ(sig.str().substr(122), "3D3E3F");
}

TEST_P(KeySm2SignForms, SendsThePinAndTheMessageHash) {
  AddKeyDisk();
  GenerateOnKey();
  SignatureText sig;
  ASSERT_EQ(SignWith("", sig.get(), pin.data(), kKeyDiskPath), RC_OK);
  const Bytes sent = LastSent(code());
  ASSERT_EQ(sent.size(), 50u);
  EXPECT_EQ(Slice(sent, 1, 16), Bytes(pin.begin(), pin.end()));
  EXPECT_EQ(ToHex(Slice(sent, 17, 32)),
            "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B")
      << "SM3 of the empty message";
  EXPECT_EQ(sent[49], 0);

  Pin wrong = pin;
  wrong[0] ^= 1;
  EXPECT_EQ(SignWith("m", sig.get(), wrong.data()), RC_PIN_REFUSED);
  EXPECT_TRUE(sig.Cleared());
}

INSTANTIATE_TEST_SUITE_P(BothForms, KeySm2SignForms,
                         testing::Values(std::pair<std::uint8_t, bool>{kSign, false},
                                         std::pair<std::uint8_t, bool>{kSign2, true}));

TEST_F(KeySm2, TheTwoSignFormsDifferOnlyInTheCommandCode) {
  GenerateOnKey();
  SignatureText a, b;
  ASSERT_EQ(YtSign("the same message", a.get(), pin.data(), ""), RC_OK);
  ASSERT_EQ(YtSign_2("the same message", b.get(), pin.data(), ""), RC_OK);
  const auto all = Commands();
  ASSERT_EQ(all.size(), 2u);
  Bytes first = all[0], second = all[1];
  EXPECT_EQ(first[0], kSign);
  EXPECT_EQ(second[0], kSign2);
  second[0] = kSign;
  EXPECT_EQ(first, second);
}

TEST_F(KeySm2, VerifyStatusAndVerdict) {
  struct Case {
    Bytes answer;
    int rc;
    int verdict;
  };
  for (const Case& c : std::vector<Case>{
           {{0x21, 0x01, 0}, RC_STATUS_MARK, 1},  // the verdict is written whatever the status
           {{0x20, 0xFF, 0}, RC_OK, 255},         // widened without sign
           {{0x20, 0x00, 0}, RC_OK, 0},
           {{0x00, 0x80, 0}, RC_STATUS_MARK, 128},
       }) {
    machine().ChooseAnswer(0, kVerify, c.answer, 1);
    int verdict = -7;
    EXPECT_EQ(YtVerfiy("id", "m", kField64.c_str(), kField64.c_str(), "", &verdict, ""), c.rc);
    EXPECT_EQ(verdict, c.verdict);
  }
}

TEST_F(KeySm2, VerifySendsTheHostDigestAndTheSignature) {
  AddKeyDisk();
  const std::string sig = std::string(kDigits64) + kDigits64;
  int verdict = -1;
  ASSERT_EQ(YtVerfiy("ALICE123@YAHOO.COM", "message digest", kDigits64.c_str(), kField64.c_str(),
                     sig.c_str(), &verdict, kKeyDiskPath),
            RC_STATUS_MARK)
      << "no key pair stored";
  std::uint8_t z[32], h[32], e[32];
  GetZ("ALICE123@YAHOO.COM", kDigits64.c_str(), kField64.c_str(), z);
  GetHashMsgValue("message digest", h);
  GetE(z, h, e);
  const Bytes sent = LastSent(kVerify);
  ASSERT_EQ(sent.size(), 98u);
  EXPECT_EQ(Slice(sent, 1, 32), Bytes(e, e + 32));
  EXPECT_EQ(ToHex(Slice(sent, 33, 64)), kField64 + kField64);
  EXPECT_EQ(sent[97], 0);
}

TEST_F(KeySm2, VerifySignatureTextsOfOtherLengths) {
  struct Case {
    std::string text;
    std::string sent;  // the 128 digits sent
  };
  for (const Case& c : std::vector<Case>{
           {kDigits64, kField64 + std::string(64, '0')},  // the bytes not reached are 0
           {kDigits64 + kDigits64 + "99", kField64 + kField64},
           {"ABC", "AB" + std::string(126, '0')},
           {"", std::string(128, '0')},
       }) {
    int verdict = 0;
    YtVerfiy("", "", "", "", c.text.c_str(), &verdict, "");
    EXPECT_EQ(ToHex(Slice(LastSent(kVerify), 33, 64)), c.sent) << c.text;
  }
}

TEST_F(KeySm2, KeyPathThatNamesNoKey) {
  const char* none = "/dev/no-such-key";
  KeyText a, b, e;
  EXPECT_EQ(YT_GenKeyPair(a.get(), b.get(), e.get(), none), RC_NO_KEY);
  EXPECT_TRUE(a.Cleared() && b.Cleared() && e.Cleared());
  std::array<unsigned char, 80> user;
  user.fill(0x33);
  EXPECT_EQ(Get_SM2_PubKey(a.get(), b.get(), user.data(), none), RC_NO_KEY);
  EXPECT_TRUE(a.Cleared() && b.Cleared());
  EXPECT_EQ(user[0], 0x33);
  int verdict = 42;
  EXPECT_EQ(YtVerfiy("", "", "", "", "", &verdict, none), RC_NO_KEY);
  EXPECT_EQ(verdict, 42);
  SignatureText sig;
  EXPECT_EQ(YtSign("m", sig.get(), pin.data(), none), RC_NO_KEY);
  EXPECT_TRUE(sig.Cleared());
  EXPECT_EQ(YtSetPin(pin.data(), pin.data(), none), RC_NO_KEY);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(LockTakenAndReleased());
}

// --- encryption by the key ---------------------------------------------------------------

TEST_F(KeySm2, EncryptPieceStatus) {
  GenerateOnKey();
  const Bytes plain(10, 0x41);
  for (const StatusCase& c : std::vector<StatusCase>{
           {Answer(110, {{0, 0x20}, {1, 0}}), RC_SM2_NOT_DONE},
           {Answer(110, {{0, 0x21}, {1, 0}}), RC_STATUS_MARK},
           {Answer(110, {{0, 0x21}, {1, 1}, {2, 0x04}}), RC_STATUS_MARK},  // whatever the flag
       }) {
    machine().ChooseAnswer(0, kEncrypt, c.answer, 1);
    Bytes out(107, 0xCC);
    EXPECT_EQ(SM2_EncBuf(plain.data(), out.data(), 10, ""), c.rc);
    EXPECT_EQ(out, Bytes(107, 0xCC)) << "nothing of a refused piece is copied";
  }
}

TEST_F(KeySm2, DecryptPieceStatus) {
  GenerateOnKey();
  const Bytes cipher(107, 0x04);
  for (const StatusCase& c : std::vector<StatusCase>{
           {Answer(14, {{0, 0x20}, {1, 1}, {2, 0x00}}), RC_PIN_REFUSED},
           {Answer(14, {{0, 0x21}, {1, 0}, {2, 0x00}}), RC_PIN_REFUSED},   // whatever the others
           {Answer(14, {{0, 0x21}, {1, 0}, {2, 0x20}}), RC_SM2_NOT_DONE},  // flag before status
           {Answer(14, {{0, 0x20}, {1, 0}, {2, 0x20}}), RC_SM2_NOT_DONE},
           {Answer(14, {{0, 0x21}, {1, 1}, {2, 0x20}, {3, 0x7A}}), RC_STATUS_MARK},
       }) {
    machine().ChooseAnswer(0, kDecrypt, c.answer, 1);
    Bytes out(10, 0xCC);
    EXPECT_EQ(SM2_DecBuf(cipher.data(), out.data(), 107, pin.data(), ""), c.rc);
    EXPECT_EQ(out, Bytes(10, 0xCC)) << "nothing of a refused piece is copied";
  }
}

TEST_F(KeySm2, EncryptPieceRequestForAFullPiece) {
  AddKeyDisk();
  GenerateOnKey();
  Bytes plain(128);
  for (int i = 0; i < 128; ++i) plain[i] = static_cast<std::uint8_t>(i + 1);
  Bytes out(225);
  ASSERT_EQ(SM2_EncBuf(plain.data(), out.data(), 128, kKeyDiskPath), RC_OK);
  const Bytes sent = LastSent(kEncrypt);
  ASSERT_EQ(sent.size(), 131u);
  EXPECT_EQ(sent[1], 0x80);
  EXPECT_EQ(Slice(sent, 2, 128), plain);
  EXPECT_EQ(sent[130], 0);
}

TEST_F(KeySm2, BuffersGoPieceByPieceAndComeBack) {
  AddKeyDisk();
  GenerateOnKey();
  Bytes plain(300);
  for (int i = 0; i < 300; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes cipher(591 + 8, 0xEE);
  ASSERT_EQ(SM2_EncBuf(plain.data(), cipher.data(), 300, kKeyDiskPath), RC_OK);
  std::vector<std::size_t> pieces;
  for (const Bytes& c : Sent(kEncrypt)) pieces.push_back(c.size() - 3);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{128, 128, 44}));
  EXPECT_EQ(Slice(cipher, 591, 8), Bytes(8, 0xEE)) << "591 bytes written, no more";
  for (std::size_t at : {0u, 225u, 450u}) EXPECT_EQ(cipher[at], 0x04) << at;

  machine().ClearTraffic();
  Bytes back(300 + 8, 0xEE);
  ASSERT_EQ(SM2_DecBuf(cipher.data(), back.data(), 591, pin.data(), kKeyDiskPath), RC_OK);
  pieces.clear();
  for (const Bytes& c : Sent(kDecrypt)) {
    EXPECT_EQ(c.size(), c[17] + 19u) << "request length k + 19";
    pieces.push_back(c[17]);
  }
  EXPECT_EQ(pieces, (std::vector<std::size_t>{225, 225, 141}));
  EXPECT_EQ(Slice(back, 0, 300), plain);
  EXPECT_EQ(Slice(back, 300, 8), Bytes(8, 0xEE));
  EXPECT_TRUE(LockTakenAndReleased());
  EXPECT_EQ(Ops(emu::Op::kLockWait).size(), 1u) << "one hold across all pieces";
}

TEST_F(KeySm2, AFailedPieceEndsTheLoop) {
  GenerateOnKey();
  Bytes plain(300, 0x61);
  Bytes good = Answer(228, {{0, 0x20}, {1, 1}});
  for (int i = 2; i < 227; ++i) good[i] = static_cast<std::uint8_t>(i);
  machine().ChooseAnswer(0, kEncrypt, good, 1);
  machine().ChooseAnswer(0, kEncrypt, Answer(228, {{0, 0x20}, {1, 0}}), 1);
  Bytes cipher(591, 0xEE);
  EXPECT_EQ(SM2_EncBuf(plain.data(), cipher.data(), 300, ""), RC_SM2_NOT_DONE);
  EXPECT_EQ(Sent(kEncrypt).size(), 2u) << "no third piece";
  EXPECT_EQ(Slice(cipher, 0, 225), Slice(good, 2, 225));
  EXPECT_EQ(Slice(cipher, 225, 366), Bytes(366, 0xEE));

  // The same for decryption: the first piece's plaintext stays, no third piece is sent.
  machine().ClearTraffic();
  Bytes piece = Answer(132, {{0, 0x20}, {1, 1}, {2, 0x20}});
  for (int i = 3; i < 131; ++i) piece[i] = static_cast<std::uint8_t>(i);
  machine().ChooseAnswer(0, kDecrypt, piece, 1);
  machine().ChooseAnswer(0, kDecrypt, Answer(132, {{0, 0x20}, {1, 1}, {2, 0x21}}), 1);
  Bytes back(300, 0xEE);
  EXPECT_EQ(SM2_DecBuf(cipher.data(), back.data(), 591, pin.data(), ""), RC_PIN_REFUSED);
  EXPECT_EQ(Sent(kDecrypt).size(), 2u);
  EXPECT_EQ(Slice(back, 0, 128), Slice(piece, 3, 128));
  EXPECT_EQ(Slice(back, 128, 172), Bytes(172, 0xEE));
}

// Lengths that give no sound pieces are refused before the lock or the key is touched.
TEST_F(KeySm2, LengthsWithoutSoundPiecesSendNothing) {
  GenerateOnKey();
  Bytes in(600, 0x04), out(600, 0xEE);
  struct Case {
    const char* what;
    int rc;
    int (*call)(const Bytes&, Bytes&, const Pin&);
  };
  for (const Case& c : std::vector<Case>{
           {"encrypt 0 bytes", RC_OK,
            [](const Bytes&i, Bytes&o, const Pin&) {
              return SM2_EncBuf(i.data(), o.data(), 0, "");
            }},
           {"encrypt -1 bytes", RC_SM2_NOT_DONE,
            [](const Bytes&i, Bytes&o, const Pin&) {
              return SM2_EncBuf(i.data(), o.data(), -1, "");
            }},
           {"decrypt 0 bytes", RC_OK,
            [](const Bytes&i, Bytes&o, const Pin&p) {
              return SM2_DecBuf(i.data(), o.data(), 0, p.data(), "");
            }},
           {"decrypt -225 bytes", RC_SM2_NOT_DONE,
            [](const Bytes&i, Bytes&o, const Pin&p) {
              return SM2_DecBuf(i.data(), o.data(), -225, p.data(), "");
            }},
           {"decrypt a 96-byte piece", RC_SM2_NOT_DONE,
            [](const Bytes&i, Bytes&o, const Pin&p) {
              return SM2_DecBuf(i.data(), o.data(), 96, p.data(), "");
            }},
           {"decrypt a last piece of 50 bytes", RC_SM2_NOT_DONE,
            [](const Bytes&i, Bytes&o, const Pin&p) {
              return SM2_DecBuf(i.data(), o.data(), 225 + 50, p.data(), "");
            }},
           {"decrypt the empty text", RC_SM2_NOT_DONE,
            [](const Bytes&, Bytes&o, const Pin&p) {
              return SM2_DecString("", reinterpret_cast<char*>(o.data()), p.data(), "");
            }},
           {"decrypt a text of one digit", RC_SM2_NOT_DONE,
            [](const Bytes&, Bytes&o, const Pin&p) {
              return SM2_DecString("A", reinterpret_cast<char*>(o.data()), p.data(), "");
            }},
       }) {
    EXPECT_EQ(c.call(in, out, pin), c.rc) << c.what;
    EXPECT_EQ(out, Bytes(600, 0xEE)) << c.what;
  }
  EXPECT_TRUE(machine().Traffic().empty()) << "no lock, no device";
}

struct StringCase {
  std::size_t characters;
  std::size_t digits;
};

class KeySm2Strings : public KeySm2, public testing::WithParamInterface<StringCase> {};

TEST_P(KeySm2Strings, RoundTripWithTheNul) {
  GenerateOnKey();
  std::string text;
  for (std::size_t i = 0; i < GetParam().characters; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<char> hex(GetParam().digits + 16, '#');
  ASSERT_EQ(SM2_EncString(text.c_str(), hex.data(), ""), RC_OK);
  EXPECT_EQ(std::strlen(hex.data()), GetParam().digits);
  EXPECT_EQ(hex[GetParam().digits + 1], '#') << "nothing past the NUL";
  EXPECT_TRUE(LockTakenAndReleased("ex_sim"));
  // Inside ex_sim, the key lock is held around each piece.
  const std::size_t pieces = (GetParam().characters + 1 + 127) / 128;
  EXPECT_EQ(Ops(emu::Op::kLockCreate, "hxvbrqa_lk").size(), pieces);
  EXPECT_TRUE(LockTakenAndReleased("hxvbrqa_lk"));

  std::vector<char> back(text.size() + 8, '#');
  ASSERT_EQ(SM2_DecString(hex.data(), back.data(), pin.data(), ""), RC_OK);
  EXPECT_STREQ(back.data(), text.c_str());
  EXPECT_EQ(back[text.size() + 1], '#') << "the NUL is the last byte written";
  EXPECT_EQ(Ops(emu::Op::kLockCreate, "hxvbrqa_lk").size(), 2 * pieces);
  EXPECT_TRUE(LockTakenAndReleased("hxvbrqa_lk"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, KeySm2Strings,
                         testing::Values(StringCase{0, 196}, StringCase{127, 450},
                                         StringCase{128, 646},
                                         StringCase{300, 2 * (301 + 3 * 97)}));

TEST_F(KeySm2, StringFormsOnFailure) {
  GenerateOnKey();
  machine().ChooseAnswer(0, kEncrypt, Answer(100 + 12, {{0, 0x21}}), 1);
  std::vector<char> hex(2 * 109 + 1 + 4, '#');
  EXPECT_EQ(SM2_EncString("eleven char", hex.data(), ""), RC_STATUS_MARK);
  EXPECT_TRUE(std::all_of(hex.begin(), hex.begin() + 2 * 109 + 1, [](char c) { return c == 0; }))
      << "the whole output is cleared";
  EXPECT_EQ(hex[2 * 109 + 1], '#');

  ASSERT_EQ(SM2_EncString("eleven char", hex.data(), ""), RC_OK);
  std::vector<char> back(16, '#');
  Pin wrong = pin;
  wrong[3] ^= 1;
  EXPECT_EQ(SM2_DecString(hex.data(), back.data(), wrong.data(), ""), RC_PIN_REFUSED);
  EXPECT_EQ(back, std::vector<char>(16, '#'));
  // Lower case and an odd last digit read the same.
  std::string lower(hex.data());
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  lower += "F";
  EXPECT_EQ(SM2_DecString(lower.c_str(), back.data(), pin.data(), ""), RC_OK);
  EXPECT_STREQ(back.data(), "eleven char");
}

}  // namespace
}  // namespace quorbel::test
