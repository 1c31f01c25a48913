// SPDX-License-Identifier: BSD-2-Clause
// Every pointer parameter of every export, given as null: the result code of its rule, and
// nothing else happening. A refused call takes no lock, opens no device, sends nothing to the
// key and writes none of the caller's buffers; an export that returns no code does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel::test {
namespace {

// The argument in each password slot that a case does not leave null. In kNullArgument the codes
// expected for a null password are RC_READ_REFUSED or RC_COMMAND_REFUSED, depending on the call,
// so a null is answered as a refused password would be.
constexpr char kPassword[] = "FFFFFFFF";
// The well-known default signer identity of SM2, sixteen characters long.
constexpr char kSignerId[] = "1234567812345678";
// Sixty-four hex digits, the length of a 32-byte SM2 number, plus the terminator: an array of 65.
// It stands in turn for a private key, a coordinate, a signature, a cipher text and a cipher key.
// The cases expect the null argument to decide the result, so the number itself need not form a
// usable key or a genuine signature.
constexpr char kDigits64[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
// Neither zero nor a hex digit, so an output that was cleared, terminated or given hex text
// differs from it.
constexpr char kFill = '#';

// The caller's buffers, each filled so that any write shows.
struct Buffers {
  // The arrays differ in size and element type, so only a, b and c can share the loop. The two
  // words are set by their own initialisers below.
  Buffers() {
    for (auto* t : {&a, &b, &c}) t->fill(kFill);
    signature.fill(kFill);
    bytes.fill(static_cast<unsigned char>(kFill));
    bytes2.fill(static_cast<unsigned char>(kFill));
  }
  // True while every array element and both words still hold the value they were built with. The
  // pin is left out because it is const and serves as input. The result does not say which buffer
  // changed, so a failure has to be narrowed down through the name of the case.
  bool Untouched() const {
    // The filler is converted to the element's own type, which lets one lambda compare both the
    // char and the unsigned char arrays.
    auto same = [](const auto& buffer) {
      return std::all_of(buffer.begin(), buffer.end(),
                         [](auto v) { return v == static_cast<decltype(v)>(kFill); });
    };
    return same(a) && same(b) && same(c) && same(signature) && same(bytes) && same(bytes2) &&
           word == kWord && word2 == kWord;
  }
  // A positive int with all four bytes set, so a word cleared to 0 or given a small result would
  // show.
  static constexpr int kWord = 0x5A5A5A5A;
  // Room for 64 hex digits and the terminator, 64 + 1 = 65.
  std::array<char, 65> a, b, c;
  // Two 64-digit numbers, r and s of an SM2 signature, and the terminator: 2 * 64 + 1 = 129.
  std::array<char, 129> signature;
  // Used as binary inputs as well as outputs; as an input they supply the filler bytes. The
  // lengths passed with them in the tables are at most 100. An input is held to the same rule as
  // an output: it must come back unchanged.
  std::array<unsigned char, 512> bytes, bytes2;
  int word = kWord, word2 = kWord;
  // Sixteen characters without a terminator, so an export must take it as a fixed-length block and
  // must not look for the end of a string.
  const unsigned char pin[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                 '0', '0', '0', '0', '0', '0', '0', '0'};
};

// One call with one null in it and the code that must come back. The name becomes the last part of
// the test's name, so it must be unique within its table and hold only letters, digits and
// underscores. A new export needs one row for its key path and one for each further pointer it
// cannot do without.
struct NullCase {
  const char* name;
  // Takes the buffers by reference: the pointers handed to the export must point into the very
  // object that the test examines afterwards. A copy would hide a write.
  std::function<int(Buffers&)> call;
  int expected;
};

// googletest prints the parameter when a test fails. Without this operator it would fall back on
// dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const NullCase& c) {
  return os << c.name;
}

// EmulatedKeyTest is already a googletest fixture, so the parameter is added through
// WithParamInterface. TestWithParam would bring in testing::Test a second time.
class ExportsNullTest : public EmulatedKeyTest, public testing::WithParamInterface<NullCase> {};

// The key path is null, every other argument sound.
const NullCase kNullKeyPath[] = {
    {"SetHidOnly", [](Buffers&) { return SetHidOnly(1, nullptr); }, RC_NO_KEY},
    {"SetUReadOnly", [](Buffers&) { return SetUReadOnly(nullptr); }, RC_NO_KEY},
    {"NT_GetIDVersion", [](Buffers& b) { return NT_GetIDVersion(&b.word, nullptr); }, RC_NO_KEY},
    {"NT_GetVersionEx", [](Buffers& b) { return NT_GetVersionEx(&b.word, nullptr); }, RC_NO_KEY},
    {"GetID", [](Buffers& b) { return GetID(&b.word, &b.word2, nullptr); }, RC_NO_KEY},
    {"GetChipID", [](Buffers& b) { return GetChipID(b.a.data(), nullptr); }, RC_NO_KEY},
    {"ReSet", [](Buffers&) { return ReSet(nullptr); }, RC_NO_KEY},
    {"YRead", [](Buffers& b) { return YRead(b.bytes.data(), 0, 8, kPassword, kPassword, nullptr); },
     RC_NO_KEY},
    {"YWrite",
     [](Buffers& b) { return YWrite(b.bytes.data(), 0, 8, kPassword, kPassword, nullptr); },
     RC_NO_KEY},
    {"YReadString",
     [](Buffers& b) { return YReadString(b.a.data(), 0, 8, kPassword, kPassword, nullptr); },
     RC_NO_KEY},
    {"YWriteString",
     [](Buffers&) { return YWriteString("text", 0, kPassword, kPassword, nullptr); }, RC_NO_KEY},
    {"SetReadPassword",
     [](Buffers&) { return SetReadPassword(kPassword, kPassword, kPassword, kPassword, nullptr); },
     RC_NO_KEY},
    {"SetWritePassword",
     [](Buffers&) { return SetWritePassword(kPassword, kPassword, kPassword, kPassword, nullptr); },
     RC_NO_KEY},
    {"sRead", [](Buffers& b) { return sRead(&b.word, nullptr); }, RC_NO_KEY},
    {"sWrite", [](Buffers&) { return sWrite(7, nullptr); }, RC_NO_KEY},
    {"sWrite_2", [](Buffers&) { return sWrite_2(7, nullptr); }, RC_NO_KEY},
    {"sWriteEx", [](Buffers& b) { return sWriteEx(7, &b.word, nullptr); }, RC_NO_KEY},
    {"sWrite_2Ex", [](Buffers& b) { return sWrite_2Ex(7, &b.word, nullptr); }, RC_NO_KEY},
    {"sWriteEx_New", [](Buffers& b) { return sWriteEx_New(7, &b.word, nullptr); }, RC_NO_KEY},
    {"sWrite_2Ex_New", [](Buffers& b) { return sWrite_2Ex_New(7, &b.word, nullptr); }, RC_NO_KEY},
    {"SetCal_2", [](Buffers&) { return SetCal_2(kDigits64, nullptr); }, RC_NO_KEY},
    {"SetCal_New", [](Buffers&) { return SetCal_New(kDigits64, nullptr); }, RC_NO_KEY},
    {"Cal", [](Buffers& b) { return Cal(b.bytes.data(), b.bytes2.data(), nullptr); }, RC_NO_KEY},
    {"Cal_New", [](Buffers& b) { return Cal_New(b.bytes.data(), b.bytes2.data(), nullptr); },
     RC_NO_KEY},
    {"EncString", [](Buffers& b) { return EncString("text", b.a.data(), nullptr); }, RC_NO_KEY},
    {"EncString_New", [](Buffers& b) { return EncString_New("text", b.a.data(), nullptr); },
     RC_NO_KEY},
    {"YT_GenKeyPair",
     [](Buffers& b) { return YT_GenKeyPair(b.a.data(), b.b.data(), b.c.data(), nullptr); },
     RC_NO_KEY},
    {"Set_SM2_KeyPair",
     [](Buffers&) { return Set_SM2_KeyPair(kDigits64, kDigits64, kDigits64, nullptr, nullptr); },
     RC_NO_KEY},
    {"Get_SM2_PubKey",
     [](Buffers& b) { return Get_SM2_PubKey(b.a.data(), b.b.data(), b.bytes.data(), nullptr); },
     RC_NO_KEY},
    {"YtSetPin", [](Buffers& b) { return YtSetPin(b.pin, b.pin, nullptr); }, RC_NO_KEY},
    {"YtSign", [](Buffers& b) { return YtSign("m", b.signature.data(), b.pin, nullptr); },
     RC_NO_KEY},
    {"YtSign_2", [](Buffers& b) { return YtSign_2("m", b.signature.data(), b.pin, nullptr); },
     RC_NO_KEY},
    {"YtVerfiy",
     [](Buffers& b) {
       // The verdict pointer is sound here, so Untouched also proves that a refused check leaves
       // no verdict behind, not even a zero one.
       return YtVerfiy(kSignerId, "m", kDigits64, kDigits64, kDigits64, &b.word, nullptr);
     },
     RC_NO_KEY},
    {"SM2_EncBuf",
     [](Buffers& b) { return SM2_EncBuf(b.bytes.data(), b.bytes2.data(), 8, nullptr); }, RC_NO_KEY},
    {"SM2_DecBuf",
     [](Buffers& b) { return SM2_DecBuf(b.bytes.data(), b.bytes2.data(), 100, b.pin, nullptr); },
     RC_NO_KEY},
    {"SM2_EncString", [](Buffers& b) { return SM2_EncString("t", b.signature.data(), nullptr); },
     RC_NO_KEY},
    {"SM2_DecString",
     [](Buffers& b) { return SM2_DecString(kDigits64, b.a.data(), b.pin, nullptr); }, RC_NO_KEY},
};

// Each other pointer parameter that a call needs, null in turn.
const NullCase kNullArgument[] = {
    // discovery and disk modes
    {"FindPort_path", [](Buffers&) { return FindPort(0, nullptr); }, RC_NO_KEY},
    {"FindU_path", [](Buffers&) { return FindU(0, nullptr); }, RC_NO_KEY},
    {"IsUReadOnly_readOnly", [](Buffers&) { return IsUReadOnly(nullptr, "E:"); }, RC_NOT_KEY_DISK},
    {"IsUReadOnly_drive", [](Buffers& b) { return IsUReadOnly(&b.word, nullptr); },
     RC_NOT_KEY_DISK},
    // memory: buffers are addresses outside the memory, passwords wrong ones
    {"YRead_destination", [](Buffers&) { return YRead(nullptr, 0, 8, kPassword, kPassword, ""); },
     RC_ADDRESS_RANGE},
    {"YRead_password1",
     [](Buffers& b) { return YRead(b.bytes.data(), 0, 8, nullptr, kPassword, ""); },
     RC_READ_REFUSED},
    {"YRead_password2",
     [](Buffers& b) { return YRead(b.bytes.data(), 0, 8, kPassword, nullptr, ""); },
     RC_READ_REFUSED},
    {"YWrite_source", [](Buffers&) { return YWrite(nullptr, 0, 8, kPassword, kPassword, ""); },
     RC_ADDRESS_RANGE},
    {"YWrite_source_empty",
     [](Buffers&) { return YWrite(nullptr, 0, 0, kPassword, kPassword, ""); }, RC_ADDRESS_RANGE},
    {"YWrite_password1",
     [](Buffers& b) { return YWrite(b.bytes.data(), 0, 8, nullptr, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"YWrite_password2",
     [](Buffers& b) { return YWrite(b.bytes.data(), 0, 8, kPassword, nullptr, ""); },
     RC_COMMAND_REFUSED},
    {"YReadString_destination",
     [](Buffers&) { return YReadString(nullptr, 0, 8, kPassword, kPassword, ""); },
     RC_ADDRESS_RANGE},
    {"YReadString_password1",
     [](Buffers& b) { return YReadString(b.a.data(), 0, 8, nullptr, kPassword, ""); },
     RC_READ_REFUSED},
    {"YReadString_password2",
     [](Buffers& b) { return YReadString(b.a.data(), 0, 8, kPassword, nullptr, ""); },
     RC_READ_REFUSED},
    {"YWriteString_text",
     [](Buffers&) { return YWriteString(nullptr, 0, kPassword, kPassword, ""); }, RC_ADDRESS_RANGE},
    {"YWriteString_password1",
     [](Buffers&) { return YWriteString("text", 0, nullptr, kPassword, ""); }, RC_COMMAND_REFUSED},
    {"YWriteString_password2",
     [](Buffers&) { return YWriteString("text", 0, kPassword, nullptr, ""); }, RC_COMMAND_REFUSED},
    {"SetReadPassword_old1",
     [](Buffers&) { return SetReadPassword(nullptr, kPassword, kPassword, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetReadPassword_old2",
     [](Buffers&) { return SetReadPassword(kPassword, nullptr, kPassword, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetReadPassword_new1",
     [](Buffers&) { return SetReadPassword(kPassword, kPassword, nullptr, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetReadPassword_new2",
     [](Buffers&) { return SetReadPassword(kPassword, kPassword, kPassword, nullptr, ""); },
     RC_COMMAND_REFUSED},
    {"SetWritePassword_old1",
     [](Buffers&) { return SetWritePassword(nullptr, kPassword, kPassword, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetWritePassword_old2",
     [](Buffers&) { return SetWritePassword(kPassword, nullptr, kPassword, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetWritePassword_new1",
     [](Buffers&) { return SetWritePassword(kPassword, kPassword, nullptr, kPassword, ""); },
     RC_COMMAND_REFUSED},
    {"SetWritePassword_new2",
     [](Buffers&) { return SetWritePassword(kPassword, kPassword, kPassword, nullptr, ""); },
     RC_COMMAND_REFUSED},
    // transform register: the answer has nowhere to go, so nothing is written to the key
    {"sRead_answer", [](Buffers&) { return sRead(nullptr, ""); }, RC_RECEIVE_FAILED},
    {"sWriteEx_answer", [](Buffers&) { return sWriteEx(7, nullptr, ""); }, RC_RECEIVE_FAILED},
    {"sWrite_2Ex_answer", [](Buffers&) { return sWrite_2Ex(7, nullptr, ""); }, RC_RECEIVE_FAILED},
    {"sWriteEx_New_answer", [](Buffers&) { return sWriteEx_New(7, nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"sWrite_2Ex_New_answer", [](Buffers&) { return sWrite_2Ex_New(7, nullptr, ""); },
     RC_RECEIVE_FAILED},
    // block ciphers: no zero cipher key is loaded in place of a missing one
    {"SetCal_2_keyText", [](Buffers&) { return SetCal_2(nullptr, ""); }, RC_COMMAND_REFUSED},
    {"SetCal_New_keyText", [](Buffers&) { return SetCal_New(nullptr, ""); }, RC_COMMAND_REFUSED},
    {"Cal_input", [](Buffers& b) { return Cal(nullptr, b.bytes.data(), ""); }, RC_SEND_FAILED},
    {"Cal_output", [](Buffers& b) { return Cal(b.bytes.data(), nullptr, ""); }, RC_RECEIVE_FAILED},
    {"Cal_New_input", [](Buffers& b) { return Cal_New(nullptr, b.bytes.data(), ""); },
     RC_SEND_FAILED},
    {"Cal_New_output", [](Buffers& b) { return Cal_New(b.bytes.data(), nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"EncString_text", [](Buffers& b) { return EncString(nullptr, b.a.data(), ""); },
     RC_SEND_FAILED},
    {"EncString_output", [](Buffers&) { return EncString("text", nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"EncString_New_text", [](Buffers& b) { return EncString_New(nullptr, b.a.data(), ""); },
     RC_SEND_FAILED},
    {"EncString_New_output", [](Buffers&) { return EncString_New("text", nullptr, ""); },
     RC_RECEIVE_FAILED},
    // on-key SM2: inputs cannot be sent, outputs cannot receive, a PIN is a wrong one
    {"YT_GenKeyPair_privateKey",
     [](Buffers& b) { return YT_GenKeyPair(nullptr, b.b.data(), b.c.data(), ""); },
     RC_RECEIVE_FAILED},
    {"YT_GenKeyPair_x",
     [](Buffers& b) { return YT_GenKeyPair(b.a.data(), nullptr, b.c.data(), ""); },
     RC_RECEIVE_FAILED},
    {"YT_GenKeyPair_y",
     [](Buffers& b) { return YT_GenKeyPair(b.a.data(), b.b.data(), nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"Set_SM2_KeyPair_privateKey",
     [](Buffers&) { return Set_SM2_KeyPair(nullptr, kDigits64, kDigits64, nullptr, ""); },
     RC_SEND_FAILED},
    {"Set_SM2_KeyPair_x",
     [](Buffers&) { return Set_SM2_KeyPair(kDigits64, nullptr, kDigits64, nullptr, ""); },
     RC_SEND_FAILED},
    {"Set_SM2_KeyPair_y",
     [](Buffers&) { return Set_SM2_KeyPair(kDigits64, kDigits64, nullptr, nullptr, ""); },
     RC_SEND_FAILED},
    {"Get_SM2_PubKey_x",
     [](Buffers& b) { return Get_SM2_PubKey(nullptr, b.b.data(), b.bytes.data(), ""); },
     RC_RECEIVE_FAILED},
    {"Get_SM2_PubKey_y",
     [](Buffers& b) { return Get_SM2_PubKey(b.a.data(), nullptr, b.bytes.data(), ""); },
     RC_RECEIVE_FAILED},
    {"Get_SM2_PubKey_userBlock",
     [](Buffers& b) { return Get_SM2_PubKey(b.a.data(), b.b.data(), nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"YtSetPin_currentPin", [](Buffers& b) { return YtSetPin(nullptr, b.pin, ""); },
     RC_PIN_REFUSED},
    {"YtSetPin_newPin", [](Buffers& b) { return YtSetPin(b.pin, nullptr, ""); }, RC_PIN_REFUSED},
    {"YtSign_message", [](Buffers& b) { return YtSign(nullptr, b.signature.data(), b.pin, ""); },
     RC_SEND_FAILED},
    {"YtSign_signature", [](Buffers& b) { return YtSign("m", nullptr, b.pin, ""); },
     RC_RECEIVE_FAILED},
    {"YtSign_pin", [](Buffers& b) { return YtSign("m", b.signature.data(), nullptr, ""); },
     RC_PIN_REFUSED},
    {"YtSign_2_message",
     [](Buffers& b) { return YtSign_2(nullptr, b.signature.data(), b.pin, ""); }, RC_SEND_FAILED},
    {"YtSign_2_signature", [](Buffers& b) { return YtSign_2("m", nullptr, b.pin, ""); },
     RC_RECEIVE_FAILED},
    {"YtSign_2_pin", [](Buffers& b) { return YtSign_2("m", b.signature.data(), nullptr, ""); },
     RC_PIN_REFUSED},
    {"YtVerfiy_id",
     [](Buffers& b) {
       // From here each input of the check is null in turn, while the verdict pointer stays sound.
       // The expected code names the direction that fails: id, message, x, y and signature travel
       // to the key, so each of them gives RC_SEND_FAILED.
       return YtVerfiy(nullptr, "m", kDigits64, kDigits64, kDigits64, &b.word, "");
     },
     RC_SEND_FAILED},
    {"YtVerfiy_message",
     [](Buffers& b) {
       return YtVerfiy(kSignerId, nullptr, kDigits64, kDigits64, kDigits64, &b.word, "");
     },
     RC_SEND_FAILED},
    {"YtVerfiy_x",
     [](Buffers& b) {
       return YtVerfiy(kSignerId, "m", nullptr, kDigits64, kDigits64, &b.word, "");
     },
     RC_SEND_FAILED},
    {"YtVerfiy_y",
     [](Buffers& b) {
       return YtVerfiy(kSignerId, "m", kDigits64, nullptr, kDigits64, &b.word, "");
     },
     RC_SEND_FAILED},
    {"YtVerfiy_signature",
     [](Buffers& b) {
       // The signature is an input here, hence the send code. In the YtSign and YtSign_2 cases it
       // is the output, and a null gives RC_RECEIVE_FAILED instead.
       return YtVerfiy(kSignerId, "m", kDigits64, kDigits64, nullptr, &b.word, "");
     },
     RC_SEND_FAILED},
    {"YtVerfiy_verdict",
     [](Buffers&) {
       // The one output of this call. All five inputs are present, yet the call must be refused
       // before anything is sent, because the answer would have nowhere to go.
       return YtVerfiy(kSignerId, "m", kDigits64, kDigits64, kDigits64, nullptr, "");
     },
     RC_RECEIVE_FAILED},
    {"SM2_EncBuf_plain", [](Buffers& b) { return SM2_EncBuf(nullptr, b.bytes.data(), 8, ""); },
     RC_SEND_FAILED},
    {"SM2_EncBuf_cipher", [](Buffers& b) { return SM2_EncBuf(b.bytes.data(), nullptr, 8, ""); },
     RC_RECEIVE_FAILED},
    {"SM2_DecBuf_cipher",
     [](Buffers& b) { return SM2_DecBuf(nullptr, b.bytes.data(), 100, b.pin, ""); },
     RC_SEND_FAILED},
    {"SM2_DecBuf_plain",
     [](Buffers& b) { return SM2_DecBuf(b.bytes.data(), nullptr, 100, b.pin, ""); },
     RC_RECEIVE_FAILED},
    {"SM2_DecBuf_pin",
     [](Buffers& b) { return SM2_DecBuf(b.bytes.data(), b.bytes2.data(), 100, nullptr, ""); },
     RC_PIN_REFUSED},
    {"SM2_EncString_text",
     [](Buffers& b) { return SM2_EncString(nullptr, b.signature.data(), ""); }, RC_SEND_FAILED},
    {"SM2_EncString_cipherText", [](Buffers&) { return SM2_EncString("t", nullptr, ""); },
     RC_RECEIVE_FAILED},
    {"SM2_DecString_cipherText",
     [](Buffers& b) { return SM2_DecString(nullptr, b.a.data(), b.pin, ""); }, RC_SEND_FAILED},
    {"SM2_DecString_plain", [](Buffers& b) { return SM2_DecString(kDigits64, nullptr, b.pin, ""); },
     RC_RECEIVE_FAILED},
    {"SM2_DecString_pin",
     [](Buffers& b) { return SM2_DecString(kDigits64, b.a.data(), nullptr, ""); }, RC_PIN_REFUSED},
    // software SM2: a text or buffer that is not there is a number that cannot be read
    {"SM2GenKeyBySoft_privateKey",
     [](Buffers& b) { return SM2GenKeyBySoft(nullptr, b.b.data(), b.c.data()); }, RC_SM2_NUMBER},
    {"SM2GenKeyBySoft_publicX",
     [](Buffers& b) { return SM2GenKeyBySoft(b.a.data(), nullptr, b.c.data()); }, RC_SM2_NUMBER},
    {"SM2GenKeyBySoft_publicY",
     [](Buffers& b) { return SM2GenKeyBySoft(b.a.data(), b.b.data(), nullptr); }, RC_SM2_NUMBER},
    {"SM2Sign_id",
     [](Buffers& b) { return SM2Sign(nullptr, "m", nullptr, b.signature.data(), kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Sign_message",
     [](Buffers& b) { return SM2Sign(kSignerId, nullptr, nullptr, b.signature.data(), kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Sign_signature",
     [](Buffers&) { return SM2Sign(kSignerId, "m", nullptr, nullptr, kDigits64); }, RC_SM2_NUMBER},
    {"SM2Sign_privateKey",
     [](Buffers& b) { return SM2Sign(kSignerId, "m", nullptr, b.signature.data(), nullptr); },
     RC_SM2_NUMBER},
    {"SM2Verfiy_id",
     [](Buffers&) { return SM2Verfiy(nullptr, "m", kDigits64, kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Verfiy_message",
     [](Buffers&) { return SM2Verfiy(kSignerId, nullptr, kDigits64, kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Verfiy_x",
     [](Buffers&) { return SM2Verfiy(kSignerId, "m", nullptr, kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Verfiy_y",
     [](Buffers&) { return SM2Verfiy(kSignerId, "m", kDigits64, nullptr, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Verfiy_signature",
     [](Buffers&) { return SM2Verfiy(kSignerId, "m", kDigits64, kDigits64, nullptr); },
     RC_SM2_NUMBER},
    {"SM2Enc_plain",
     [](Buffers& b) { return SM2Enc(nullptr, 8, b.bytes.data(), kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Enc_out",
     [](Buffers& b) { return SM2Enc(b.bytes.data(), 8, nullptr, kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Enc_x",
     [](Buffers& b) { return SM2Enc(b.bytes.data(), 8, b.bytes2.data(), nullptr, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Enc_y",
     [](Buffers& b) { return SM2Enc(b.bytes.data(), 8, b.bytes2.data(), kDigits64, nullptr); },
     RC_SM2_NUMBER},
    {"SM2Dec_cipher", [](Buffers& b) { return SM2Dec(nullptr, 100, b.bytes.data(), kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Dec_out", [](Buffers& b) { return SM2Dec(b.bytes.data(), 100, nullptr, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2Dec_privateKey",
     [](Buffers& b) { return SM2Dec(b.bytes.data(), 100, b.bytes2.data(), nullptr); },
     RC_SM2_NUMBER},
    {"SM2EncString_text",
     [](Buffers& b) { return SM2EncString(nullptr, b.signature.data(), kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2EncString_out", [](Buffers&) { return SM2EncString("t", nullptr, kDigits64, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2EncString_x",
     [](Buffers& b) { return SM2EncString("t", b.signature.data(), nullptr, kDigits64); },
     RC_SM2_NUMBER},
    {"SM2EncString_y",
     [](Buffers& b) { return SM2EncString("t", b.signature.data(), kDigits64, nullptr); },
     RC_SM2_NUMBER},
    {"SM2DecString_cipherText",
     [](Buffers& b) {
       // The key is passed as a writable copy, since the constant kDigits64 does not convert to a
       // plain char pointer.
       char key[65];
       // The range of the array includes its terminator, so 65 characters are copied and fill key
       // exactly. A copy of the 64 digits alone would leave the text without an end.
       std::copy(std::begin(kDigits64), std::end(kDigits64), key);
       return SM2DecString(nullptr, b.a.data(), key);
     },
     RC_SM2_NUMBER},
    {"SM2DecString_out",
     [](Buffers&) {
       // Both texts are sound and writable, which leaves the output as the single null argument.
       char text[65], key[65];
       std::copy(std::begin(kDigits64), std::end(kDigits64), text);
       std::copy(std::begin(kDigits64), std::end(kDigits64), key);
       return SM2DecString(text, nullptr, key);
     },
     RC_SM2_NUMBER},
    {"SM2DecString_privateKey",
     [](Buffers& b) {
       // Just the cipher text needs a copy here, as the private key is the null argument.
       char text[65];
       std::copy(std::begin(kDigits64), std::end(kDigits64), text);
       return SM2DecString(text, b.a.data(), nullptr);
     },
     RC_SM2_NUMBER},
};

// Runs once for each row of both tables. It sets up the SM2 domain, takes a snapshot of the
// emulated key, makes the call and compares. The code alone would not be enough: an export could
// send its command first and find the null afterwards, and still return the expected value.
TEST_P(ExportsNullTest, RefusedWithItsCodeAndNothingHappens) {
  // The host SM2 cases run with a domain, so that only the null argument can refuse them.
  ASSERT_EQ(IniSM2(), RC_OK);
  // New for each case, so a write by one export cannot be blamed on another.
  Buffers buffers;
  // Declared with auto and not auto&, so this is a copy taken before the call. A reference to the
  // live state would compare the state with itself below and could never fail.
  const auto before = state();
  // An EXPECT and not an ASSERT: a wrong code must not leave the test early, because the SM2
  // domain still has to be released and the remaining checks tell whether the call also had an
  // effect.
  EXPECT_EQ(GetParam().call(buffers), GetParam().expected);
  // Pairs with IniSM2 above and comes before the checks, so the domain is given back whatever they
  // find. Neither call takes a handle, so a missed release could carry over into later tests of
  // the same process.
  ReleaseSM2();
  // Covers outputs and inputs alike, including outputs that an export might clear before it looks
  // at its other arguments.
  EXPECT_TRUE(buffers.Untouched());
  // No lock, no device, no report: the key has not been reached.
  EXPECT_TRUE(machine().Traffic().empty());
  // The identity queries in ExportsOptionalPointerTest each add one entry to this list, so an
  // empty list rules out harmless reads as well as writes.
  EXPECT_TRUE(Commands().empty());
  // Guards the YWrite and YWriteString rows: a missing source must not be stored as zeros or as an
  // empty text.
  EXPECT_EQ(state().memory, before.memory);
  // Guards the SetCal_2 row: a missing key text must leave the loaded cipher key as it was.
  EXPECT_EQ(state().cipherKey1, before.cipherKey1);
  // A null PIN returns RC_PIN_REFUSED, the code of a wrong PIN, but it must not use up one of the
  // tries. Otherwise a caller's programming error could bring the key closer to being locked.
  EXPECT_EQ(state().pinTriesLeft, before.pinTriesLeft);
}

// Both tables run through the same test body; the prefix keeps their names apart. The lambda
// replaces the default numbering with the name of the row, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(NullKeyPath, ExportsNullTest, testing::ValuesIn(kNullKeyPath),
                         [](const auto& info) { return std::string(info.param.name); });
// A full name reads
// NullArgument/ExportsNullTest.RefusedWithItsCodeAndNothingHappens/YRead_password1. Two rows with
// the same name in one table would stop the test program at registration.
INSTANTIATE_TEST_SUITE_P(NullArgument, ExportsNullTest, testing::ValuesIn(kNullArgument),
                         [](const auto& info) { return std::string(info.param.name); });

// The exports that return no code do nothing with a null pointer; those returning a value give
// the value of their rule.
struct VoidCase {
  // Export and parameter joined by an underscore; it serves as test name and as printed value.
  const char* name;
  // Returns nothing, so the test body has no code to compare. Rows whose export does return a
  // value check it inside their own lambda, and such a failure still counts against the running
  // case.
  std::function<void(Buffers&)> call;
};

// Serves the same purpose as the operator for NullCase: a readable row name in failure messages.
std::ostream& operator<<(std::ostream& os, const VoidCase& c) {
  return os << c.name;
}

// These exports take no key path, so the fixture sets up no emulated key. The SM2 domain is not
// initialised either, and the GetZ rows must get by without it.
class ExportsNullNoCodeTest : public testing::TestWithParam<VoidCase> {};

// Where a value comes back, it follows from doing nothing. ByteArrayToHexString returns its output
// pointer even if the input is null, and does not write a terminator there; a null output comes
// back as null. The two HexStringToByteArray forms return 0 for a null on either side. GetLen
// counts the terminator, so an empty text, and with it a null one, gives 0 + 1 = 1.
const VoidCase kNoCode[] = {
    {"EncBySoft_block", [](Buffers& b) { EncBySoft(nullptr, b.bytes.data()); }},
    {"EncBySoft_key", [](Buffers& b) { EncBySoft(b.bytes.data(), nullptr); }},
    {"DecBySoft_block", [](Buffers& b) { DecBySoft(nullptr, b.bytes.data()); }},
    {"DecBySoft_key", [](Buffers& b) { DecBySoft(b.bytes.data(), nullptr); }},
    {"DecString_hexText", [](Buffers& b) { DecString(nullptr, b.bytes.data(), kDigits64); }},
    {"DecString_output", [](Buffers&) { DecString(kDigits64, nullptr, kDigits64); }},
    {"DecString_keyText", [](Buffers& b) { DecString(kDigits64, b.bytes.data(), nullptr); }},
    {"GetZ_id", [](Buffers& b) { GetZ(nullptr, kDigits64, kDigits64, b.bytes.data()); }},
    {"GetZ_x", [](Buffers& b) { GetZ(kSignerId, nullptr, kDigits64, b.bytes.data()); }},
    {"GetZ_y", [](Buffers& b) { GetZ(kSignerId, kDigits64, nullptr, b.bytes.data()); }},
    {"GetZ_z", [](Buffers&) { GetZ(kSignerId, kDigits64, kDigits64, nullptr); }},
    {"GetHashMsgValue_message", [](Buffers& b) { GetHashMsgValue(nullptr, b.bytes.data()); }},
    {"GetHashMsgValue_hash", [](Buffers&) { GetHashMsgValue("m", nullptr); }},
    {"GetE_z", [](Buffers& b) { GetE(nullptr, b.bytes.data(), b.bytes2.data()); }},
    {"GetE_hash", [](Buffers& b) { GetE(b.bytes.data(), nullptr, b.bytes2.data()); }},
    {"GetE_e", [](Buffers& b) { GetE(b.bytes.data(), b.bytes2.data(), nullptr); }},
    {"ByteArrayToHexString_in",
     [](Buffers& b) { EXPECT_EQ(ByteArrayToHexString(nullptr, b.a.data(), 3), b.a.data()); }},
    {"ByteArrayToHexString_out",
     [](Buffers& b) { EXPECT_EQ(ByteArrayToHexString(b.bytes.data(), nullptr, 3), nullptr); }},
    {"HexStringToByteArray_out",
     [](Buffers&) { EXPECT_EQ(HexStringToByteArray("AB", nullptr), 0); }},
    {"HexStringToByteArrayEx_out",
     [](Buffers&) { EXPECT_EQ(HexStringToByteArrayEx("AB", nullptr), 0); }},
    // A null text reads as the empty text.
    {"HexStringToByteArray_text",
     [](Buffers& b) { EXPECT_EQ(HexStringToByteArray(nullptr, b.bytes.data()), 0); }},
    {"HexStringToByteArrayEx_text",
     [](Buffers& b) { EXPECT_EQ(HexStringToByteArrayEx(nullptr, b.bytes.data()), 0); }},
    {"GetLen_text", [](Buffers&) { EXPECT_EQ(GetLen(nullptr), 1); }},
};

// The value checks sit in the rows, which leaves the buffers to be checked here. An export that
// followed the null pointer would most likely end the whole test program instead of failing one
// case.
TEST_P(ExportsNullNoCodeTest, DoesNothing) {
  Buffers buffers;
  GetParam().call(buffers);
  EXPECT_TRUE(buffers.Untouched());
}

// Uses the same prefix as the kNullArgument table, which is allowed because the fixture differs
// and the full names therefore do too.
INSTANTIATE_TEST_SUITE_P(NullArgument, ExportsNullNoCodeTest, testing::ValuesIn(kNoCode),
                         [](const auto& info) { return std::string(info.param.name); });

// The pointers that may be null: the call goes on, and nothing is written where they point.
class ExportsOptionalPointerTest : public EmulatedKeyTest {};

// The opposite of the refusals above: a caller may ask without wanting the answer, for example to
// learn whether a key responds. The call must then succeed and must really reach the key;
// returning RC_OK early because there is nothing to write would break that.
TEST_F(ExportsOptionalPointerTest, IdentityOutputsMayBeNullAndTheKeyIsAskedAllTheSame) {
  const struct {
    const char* name;
    // Takes no buffers, since all the output pointers in these rows are null and nothing can be
    // written.
    std::function<int()> call;
  } cases[] = {
      {"NT_GetIDVersion", [] { return NT_GetIDVersion(nullptr, ""); }},
      {"NT_GetVersionEx", [] { return NT_GetVersionEx(nullptr, ""); }},
      {"GetID", [] { return GetID(nullptr, nullptr, ""); }},
      {"GetChipID", [] { return GetChipID(nullptr, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew in each round, because all rows share one fixture and the list of commands
    // keeps growing.
    const std::size_t sent = Commands().size();
    EXPECT_EQ(c.call(), RC_OK);
    // Exactly one more command. For GetID this means that one exchange serves both words, and that
    // leaving both out does not save it.
    EXPECT_EQ(Commands().size(), sent + 1);
  }
  // Checked once after all the rows. Unlike a refused call, these reach the key and so must hold
  // the lock while they talk to it and give it back afterwards.
  EXPECT_TRUE(LockTakenAndReleased());
}

// Leaves out the first word in one call and asks for both in the next. The second word must be the
// same each time, so a null first pointer must neither stop the second from being written nor
// shift the first word into its place.
TEST_F(ExportsOptionalPointerTest, GetIDWritesTheWordThatIsGiven) {
  int second = 0;
  ASSERT_EQ(GetID(nullptr, &second, ""), RC_OK);
  int first = 0, both = 0;
  ASSERT_EQ(GetID(&first, &both, ""), RC_OK);
  // Compares two answers of the same key instead of a fixed number, so the test does not depend on
  // the identity the emulation reports.
  EXPECT_EQ(second, both);
}

}  // namespace
}  // namespace quorbel::test
