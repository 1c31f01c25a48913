// SPDX-License-Identifier: BSD-2-Clause
// Golden frames: for each command family, the request bytes and the key's answer written out
// by hand from the protocol, replayed through a scripted platform. Unlike the suites over the
// emulator, nothing here was written by the same hands as the key it checks: a wrong byte
// order or address formula fails here even when the emulator shares the mistake.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "access/hid_binding_testing.h"
#include "golden/scripted_platform.h"
#include "quorbel.h"

namespace quorbel::test {
namespace {

// Each table entry pairs a scripted exchange with a function that makes one library call and
// checks its result code and outputs. The parameterized test builds a ScriptedPlatform from the
// entry, installs it in place of the real platform, runs the function, then asks the platform
// whether the whole script was played. Request bytes are compared inside the platform as they
// arrive, so an entry's function checks just what a caller of the library sees. The platform
// override and the HID binding outlive a single call, so the test resets both around each entry.
constexpr char kHid[] = "\\\\?\\hid#vid_3689&pid_3689#golden";
// A drive path makes the library use SCSI pass-through instead of feature reports. The scripted
// platform compares this string with the path it is asked to open, so the library has to open it
// unchanged.
constexpr char kDisk[] = "\\\\.\\E:";
// A small key: every request below fits one report, and the memory pieces stay small
// (capacity 59: reads of 16 bytes, writes of 8).
constexpr std::uint16_t kReport = 64;
// Room for the public key's 146-byte answer.
constexpr std::uint16_t kLargeReport = 150;
// Room for the key pair's 178-byte request (the 80 zero bytes of an absent user block, and
// the byte that carries nothing, are the report's zero rest).
constexpr std::uint16_t kStoreReport = 200;

// The password 01234567:89ABCDEF as the key receives it, most significant byte first.
constexpr char kPassword[] = "01 23 45 67 89 AB CD EF";
// All eight bytes are equal, so these frames cannot reveal a wrong byte order in the password. The
// frames with kPassword do that.
constexpr char kFactoryPassword[] = "FF FF FF FF FF FF FF FF";

// One scripted exchange and the call that should produce it. The function in `call` must name the
// same path as `path`, since the platform refuses to open any other device.
struct Golden {
  const char* name;
  const char* path;
  // The length the platform reports for the feature report. Each expected HID request is padded
  // with zeros to this length before the comparison, so it must be at least as long as the longest
  // frame of the entry.
  std::uint16_t featureLength;
  // Played strictly in order. A request without an answer is written as one frame with an empty
  // `in`, and a read without a request as one with an empty `out`.
  std::vector<Frame> frames;
  // Makes the call and checks what it gave.
  std::function<void()> call;
};

// "00 01 02 ... (count bytes from `first`)": a run of counting bytes, as the answers below use.
std::string Counting(int first, int count) {
  std::string text;
  // The cast keeps one byte per step, and the blank after each byte lets runs be joined to other
  // text: Counting(0x40, 3) gives "40 41 42 ".
  for (int i = 0; i < count; ++i)
    text += ToHex(std::vector<std::uint8_t>{std::uint8_t(first + i)}) + " ";
  return text;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Golden& g, std::ostream* os) {
  *os << g.name;
}

class GoldenFrames : public testing::TestWithParam<Golden> {};

// The order of steps matters: the platform must be installed before the call and taken out while
// `key` still exists. The checks in `call` are non-fatal, and even a fatal one would return from
// the function alone, so the cleanup below still runs.
TEST_P(GoldenFrames, TheLibrarySendsExactlyTheFramesAndReadsTheAnswers) {
  const Golden& g = GetParam();
  ScriptedPlatform key(g.path, g.featureLength, g.frames);
  // Drops a binding made under an earlier platform, so this entry starts unbound whatever ran
  // before it.
  ResetHidBindingForTesting();
  Platform* previous = SetPlatformOverride(&key);
  g.call();
  // Must come before `key` goes out of scope, or the library would keep a pointer to a destroyed
  // platform.
  SetPlatformOverride(previous);
  ResetHidBindingForTesting();
  // Catches what the frame comparisons cannot: a library that stops early sends no wrong byte, but
  // leaves frames unplayed, an answer unread or the device open.
  key.ExpectDone();
}

// Builds the table without touching the library, because the calls sit inside functions that run
// later. Every entry gets its own platform, so entries do not depend on each other's order.
std::vector<Golden> Cases() {
  std::vector<Golden> cases;
  auto add = [&](Golden g) { cases.push_back(std::move(g)); };

  // --- identity, version and reset ---------------------------------------------------------
  add({"VersionWidenedWithoutSign", kHid, kReport, {{"02 01", "FF"}}, [] {
         // The start value differs from both 255 and -1, so a call that writes nothing is told
         // apart from a correct one and from a sign-extended one.
         int version = -7;
         EXPECT_EQ(NT_GetIDVersion(&version, kHid), 0);
         // The answer byte FF must become 255. Passed through a signed char it would become -1.
         EXPECT_EQ(version, 255);
       }});
  add({"ExtendedVersion", kHid, kReport, {{"02 05", "06"}}, [] {
         int version = -7;
         EXPECT_EQ(NT_GetVersionEx(&version, kHid), 0);
         EXPECT_EQ(version, 6);
       }});
  add({"IdentityWordsMostSignificantFirst",
       kHid,
       kReport,
       {{"02 02", "12 34 56 78 9A BC DE F0"}},
       [] {
         int id1 = 0, id2 = 0;
         EXPECT_EQ(GetID(&id1, &id2, kHid), 0);
         EXPECT_EQ(static_cast<unsigned>(id1), 0x12345678u);
         // The second word has its top bit set, so it arrives as a negative int. The cast compares
         // the bit pattern 9ABCDEF0 instead of the signed value.
         EXPECT_EQ(static_cast<unsigned>(id2), 0x9ABCDEF0u);
       }});
  // The answer opens with the mark 20, which must not appear in the text. The 16 bytes after it
  // become 32 digits, and the NUL makes 33 characters.
  add({"ChipIdentityAsText",
       kHid,
       kReport,
       {{"02 53", "20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
       [] {
         char text[33];
         // With no NUL in the buffer beforehand, the string comparison passes only if the library
         // ends the text itself.
         std::memset(text, 'x', sizeof text);
         EXPECT_EQ(GetChipID(text, kHid), 0);
         EXPECT_STREQ(text, "000102030405060708090A0B0C0D0E0F");
       }});
  // The same answer with 00 in place of the mark 20. The identity bytes are intact, yet the text
  // comes back empty instead of keeping "unchanged", so a caller that ignores the result does not
  // see an old value.
  add({"ChipIdentityWithoutItsMarkIsRefused",
       kHid,
       kReport,
       {{"02 53", "00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
       [] {
         char text[33] = "unchanged";
         EXPECT_EQ(GetChipID(text, kHid), RC_STATUS_MARK);
         EXPECT_STREQ(text, "");
       }});
  // The version answer 23 is data, not a status, so a value other than 00 there does not stop the
  // sequence. Each of the four resets is then answered with status 00.
  add({"ResetIsVersionThenFourResets",
       kHid,
       kReport,
       {{"02 01", "23"},
        {"02 20 00", "00"},
        {"02 20 00", "00"},
        {"02 20 00", "00"},
        {"02 20 00", "00"}},
       [] { EXPECT_EQ(ReSet(kHid), 0); }});
  // The version query and the first reset pass, and the second reset is answered 01. The script
  // ends there, so a third reset would fail as a request after the last frame.
  add({"ResetStopsAtTheFirstRefusal",
       kHid,
       kReport,
       {{"02 01", "23"}, {"02 20 00", "00"}, {"02 20 00", "01"}},
       [] { EXPECT_EQ(ReSet(kHid), RC_COMMAND_REFUSED); }});

  // --- protected memory: address bytes are (high byte x 2, low byte) ----------------------
  add({"ReadOneBlock",
       kHid,
       kReport,
       {{"02 10 0A A5 04 " + std::string(kPassword), "00 DE AD BE EF"}},
       [] {
         // Address 0x5A5 has high byte 05, sent doubled as 0A, and low byte A5. The count 04
         // follows, and then the password.
         std::array<unsigned char, 4> data{};
         EXPECT_EQ(YRead(data.data(), 0x5A5, 4, "01234567", "89ABCDEF", kHid), 0);
         EXPECT_EQ(ToHex(data.data(), data.size()), "DEADBEEF");
       }});
  // 20 bytes from 2000 (0x7D0) go as 16 and 4. The first address is sent as 0E D0, since 07
  // doubled is 0E, and the second, 2016 (0x7E0), as 0E E0 with count 04.
  add({"ReadInPiecesOfSixteenNearTheEnd",
       kHid,
       kReport,
       {{"02 10 0E D0 10 " + std::string(kPassword), "00 " + Counting(0x40, 16)},
        {"02 10 0E E0 04 " + std::string(kPassword), "00 " + Counting(0x50, 4)}},
       [] {
         std::array<unsigned char, 20> data{};
         EXPECT_EQ(YRead(data.data(), 2000, 20, "01234567", "89ABCDEF", kHid), 0);
         EXPECT_EQ(ToHex(data.data(), data.size()), "404142434445464748494A4B4C4D4E4F50515253");
       }});
  // Status 01 comes with four data bytes behind it. The buffer must stay zero, so data from a
  // refused read does not reach the caller.
  add({"ReadRefusedByTheKey",
       kHid,
       kReport,
       {{"02 10 00 05 04 " + std::string(kPassword), "01 DE AD BE EF"}},
       [] {
         std::array<unsigned char, 4> data{};
         EXPECT_EQ(YRead(data.data(), 5, 4, "01234567", "89ABCDEF", kHid), RC_READ_REFUSED);
         EXPECT_EQ(ToHex(data.data(), data.size()), "00000000");
       }});
  // Address 0x102 is sent as 02 02: the high byte 01 is doubled and the low byte 02 goes as it is.
  // The data follows the password, and the count 03 covers the data alone.
  add({"WriteOneBlockWithTheWritePassword",
       kHid,
       kReport,
       {{"02 11 02 02 03 " + std::string(kFactoryPassword) + " AA BB CC", "00"}},
       [] {
         const unsigned char data[] = {0xAA, 0xBB, 0xCC};
         EXPECT_EQ(YWrite(data, 0x102, 3, "FFFFFFFF", "FFFFFFFF", kHid), 0);
       }});
  // From address 5 three bytes reach the boundary at 8, and the other four start there. Cutting
  // the data into eights from its own start would send all seven bytes at address 5 in one frame.
  add({"WriteSplitAtMultiplesOfEight",
       kHid,
       kReport,
       {{"02 11 00 05 03 " + std::string(kPassword) + " 01 02 03", "00"},
        {"02 11 00 08 04 " + std::string(kPassword) + " 04 05 06 07", "00"}},
       [] {
         const unsigned char data[] = {1, 2, 3, 4, 5, 6, 7};
         EXPECT_EQ(YWrite(data, 5, 7, "01234567", "89ABCDEF", kHid), 0);
       }});
  // The new password is written like ordinary data, with the old one authorizing the write. 0E F8
  // stands for address 0x7F8, so the eight bytes fill 0x7F8 to 0x7FF.
  add({"WritePasswordAtTheTopOfMemory",
       kHid,
       kReport,
       {{"02 11 0E F8 08 " + std::string(kFactoryPassword) + " 01 02 03 04 0A 0B 0C 0D", "00"}},
       [] {
         EXPECT_EQ(SetWritePassword("FFFFFFFF", "FFFFFFFF", "01020304", "0A0B0C0D", kHid), 0);
       }});
  // 0E F0 stands for 0x7F0, the eight bytes just under the write password. The status 01 also
  // shows that a refused write reaches the caller through this function.
  add({"ReadPasswordBelowIt",
       kHid,
       kReport,
       {{"02 11 0E F0 08 " + std::string(kPassword) + " 11 22 33 44 55 66 77 88", "01"}},
       [] {
         EXPECT_EQ(SetReadPassword("01234567", "89ABCDEF", "11223344", "55667788", kHid),
                   RC_COMMAND_REFUSED);
       }});

  // --- transform register: values least significant byte first ----------------------------
  add({"RegisterWriteThenReadBack",
       kHid,
       kReport,
       {{"02 03 78 56 34 12", ""}, {"", "FF FF FF FF"}},
       [] {
         // The write and the read are separate frames: the value goes out as 78 56 34 12 with no
         // answer of its own, and the result is then read without another request.
         int answer = 0;
         EXPECT_EQ(sWriteEx(0x12345678, &answer, kHid), 0);
         EXPECT_EQ(answer, -1);
       }});
  // The bytes 01 00 00 80 make 0x80000001, so the last byte is the most significant. A palindromic
  // value would hide a wrong order.
  add({"RegisterReadSendsNothing", kHid, kReport, {{"", "01 00 00 80"}}, [] {
         int answer = 0;
         EXPECT_EQ(sRead(&answer, kHid), 0);
         EXPECT_EQ(static_cast<unsigned>(answer), 0x80000001u);
       }});
  // The same two-step exchange under command 0B. The value 1 fills all four bytes, as 01 00 00 00.
  add({"RegisterFourthForm", kHid, kReport, {{"02 0B 01 00 00 00", ""}, {"", "02 00 00 00"}}, [] {
         int answer = 0;
         EXPECT_EQ(sWrite_2Ex_New(1, &answer, kHid), 0);
         EXPECT_EQ(answer, 2);
       }});

  // --- on-key block ciphers ------------------------------------------------------------------
  add({"CipherKeyLoadedSecondHalfFirst",
       kHid,
       kReport,
       {{"02 09 00 88 99 AA BB CC DD EE FF", "00"}, {"02 09 01 00 11 22 33 44 55 66 77", "00"}},
       [] { EXPECT_EQ(SetCal_2("00112233445566778899AABBCCDDEEFF", kHid), 0); }});
  // The second half of the key goes first, in part 00, and is refused. The script has no frame for
  // part 01, so the library must stop without sending the other half.
  add({"SecondCipherKeyRefused", kHid, kReport, {{"02 0D 00 88 99 AA BB CC DD EE FF", "01"}}, [] {
         EXPECT_EQ(SetCal_New("00112233445566778899AABBCCDDEEFF", kHid), RC_COMMAND_REFUSED);
       }});
  // Eight bytes of result are followed by the mark 55. The mark is checked but not copied, since
  // the caller's buffer holds just eight bytes.
  add({"CipherBlock",
       kHid,
       kReport,
       {{"02 08 01 02 03 04 05 06 07 08", "A1 A2 A3 A4 A5 A6 A7 A8 55"}},
       [] {
         const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         unsigned char out[8] = {};
         EXPECT_EQ(Cal(in, out, kHid), 0);
         EXPECT_EQ(ToHex(out, 8), "A1A2A3A4A5A6A7A8");
       }});
  // The ninth byte is 00 instead of 55. The block is still copied out, so a caller must look at
  // the result code and cannot judge by the buffer.
  add({"SecondCipherBlockWithoutItsMark",
       kHid,
       kReport,
       {{"02 0C 01 02 03 04 05 06 07 08", "B1 B2 B3 B4 B5 B6 B7 B8 00"}},
       [] {
         const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         unsigned char out[8] = {};
         EXPECT_EQ(Cal_New(in, out, kHid), RC_CIPHER_MARK);
         EXPECT_EQ(ToHex(out, 8), "B1B2B3B4B5B6B7B8") << "delivered all the same";
       }});

  // --- on-key SM2 ----------------------------------------------------------------------------
  add({"PinChanged",
       kHid,
       kReport,
       {{"02 36 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"
         " 35 36 37 38 00 00 00 00 00 00 00 00 00 00 00 00",
         "20 20"}},
       [] {
         // The characters beyond the fourth are zero-initialized and travel too: each PIN takes 16
         // bytes in the request, the current one first.
         const unsigned char current[16] = {'1', '2', '3', '4'};
         const unsigned char next[16] = {'5', '6', '7', '8'};
         EXPECT_EQ(YtSetPin(current, next, kHid), 0);
       }});
  // The request is the same as in the accepted change. The first answer byte is still 20, and the
  // second, 00 instead of 20, is what turns the result into a PIN refusal.
  add({"PinRefused",
       kHid,
       kReport,
       {{"02 36 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"
         " 35 36 37 38 00 00 00 00 00 00 00 00 00 00 00 00",
         "20 00"}},
       [] {
         const unsigned char current[16] = {'1', '2', '3', '4'};
         const unsigned char next[16] = {'5', '6', '7', '8'};
         EXPECT_EQ(YtSetPin(current, next, kHid), RC_PIN_REFUSED);
       }});
  add({"PublicKeyAndUserBlock",
       kHid,
       kLargeReport,
       {{"02 33 00", "20 " + Counting(0x00, 32) + Counting(0x20, 32) + Counting(0x80, 80)}},
       [] {
         // Each coordinate is 32 bytes, so 64 digits and a NUL.
         char x[65] = {}, y[65] = {};
         unsigned char user[80] = {};
         EXPECT_EQ(Get_SM2_PubKey(x, y, user, kHid), 0);
         EXPECT_STREQ(x, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
         EXPECT_STREQ(y, "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F");
         // The first and last bytes pin both the offset and the length of the user block: it
         // starts at 80, and 79 steps later stands at CF.
         EXPECT_EQ(user[0], 0x80);
         EXPECT_EQ(user[79], 0xCF);
       }});

  // The byte AA sits between the private value and X and must be skipped. If it were taken as part
  // of X, x would begin with AA and y would be shifted by one byte.
  add({"KeyPairGenerated",
       kHid,
       kLargeReport,
       {{"02 37 00", "20 " + Counting(0x00, 32) + "AA " + Counting(0x40, 32) + Counting(0x60, 32)}},
       [] {
         char d[65] = {}, x[65] = {}, y[65] = {};
         EXPECT_EQ(YT_GenKeyPair(d, x, y, kHid), 0);
         EXPECT_STREQ(d, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
         EXPECT_STREQ(x, "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F");
         EXPECT_STREQ(y, "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F");
       }});
  // The private value, X and Y travel in that order, 96 bytes in all. The comparison covers the
  // whole padded report, so a stray byte left where the user block would be fails the test.
  add({"KeyPairStoredWithoutAUserBlock",
       kHid,
       kStoreReport,
       {{"02 32 " + Counting(0x00, 32) + Counting(0x40, 32) + Counting(0x60, 32), "20"}},
       [] {
         EXPECT_EQ(
             Set_SM2_KeyPair("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                             "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F",
                             "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F",
                             nullptr, kHid),
             0);
       }});
  // The key signs SM3("abc") as the host computes it: 66C7F0F4...8F4BA8E0 (the digest's own
  // published test vector).
  add({"SignSendsThePinAndTheMessageHash",
       kHid,
       kLargeReport,
       {{"02 51 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"
         " 66 C7 F0 F4 62 EE ED D9 D1 F2 D4 6B DC 10 E4 E2"
         " 41 67 C4 87 5C F2 F7 A2 29 7D A0 2B 8F 4B A8 E0",
         "20 20 " + Counting(0x00, 64)}},
       [] {
         // The PIN is filled up with zeros to 16 bytes and stands before the hash in the request.
         // The message itself does not travel.
         const unsigned char pin[16] = {'1', '2', '3', '4'};
         // 64 signature bytes make 128 digits, and the NUL makes 129.
         char signature[129] = {};
         EXPECT_EQ(YtSign("abc", signature, pin, kHid), 0);
         EXPECT_STREQ(signature,
                      "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                      "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F");
       }});
  // Command 54 carries the same body as 51. The second answer byte is 00, so the 64 bytes behind
  // it are not delivered and the text is emptied, although the first mark is right.
  add({"SecondSignFormRefusesThePin",
       kHid,
       kLargeReport,
       {{"02 54 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"
         " 66 C7 F0 F4 62 EE ED D9 D1 F2 D4 6B DC 10 E4 E2"
         " 41 67 C4 87 5C F2 F7 A2 29 7D A0 2B 8F 4B A8 E0",
         "20 00 " + Counting(0x00, 64)}},
       [] {
         const unsigned char pin[16] = {'1', '2', '3', '4'};
         char signature[129] = "unchanged";
         EXPECT_EQ(YtSign_2("abc", signature, pin, kHid), RC_PIN_REFUSED);
         EXPECT_STREQ(signature, "");
       }});
  // e = SM3(Z || SM3(M)) for the ID 1234567812345678, X = 00..1F, Y = 20..3F and "abc",
  // worked out with OpenSSL's SM3 apart from the library.
  add({"VerifySendsTheSignatureDigestAndTheSignature",
       kHid,
       kLargeReport,
       {{"02 52 69 8A 14 1D AA 08 ED DF 64 1F 7F 79 6E 88 B9 CA"
         " 25 C6 A2 B9 32 D8 32 AC 8E CF 19 4A 59 51 8A FE " +
             Counting(0x40, 64),
         "20 01"}},
       [] {
         // A start value outside the answer's range shows that the verdict was written. The return
         // value tells whether the exchange worked, and the verdict arrives separately, so a
         // caller needs both.
         int verdict = -1;
         EXPECT_EQ(YtVerfiy("1234567812345678", "abc",
                            "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                            "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
                            "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
                            "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F",
                            &verdict, kHid),
                   0);
         EXPECT_EQ(verdict, 1);
       }});
  // The piece is sent with its length, 03, in front. The ciphertext is 97 bytes longer than the
  // plaintext, so three bytes give 100, running from 10 to 73 (0x10 + 99).
  add({"EncryptOnePiece",
       kHid,
       kLargeReport,
       {{"02 34 03 41 42 43 00", "20 01 " + Counting(0x10, 100)}},
       [] {
         const unsigned char plain[3] = {'A', 'B', 'C'};
         unsigned char cipher[100] = {};
         EXPECT_EQ(SM2_EncBuf(plain, cipher, 3, kHid), 0);
         EXPECT_EQ(cipher[0], 0x10);
         EXPECT_EQ(cipher[99], 0x73);
       }});
  // The first mark is present, but the second byte is 00 instead of 01, which means the encryption
  // was not carried out. The buffer has room for 97 + 1 bytes.
  add({"EncryptNotDone", kHid, kLargeReport, {{"02 34 01 41 00", "20 00"}}, [] {
         const unsigned char plain[1] = {'A'};
         unsigned char cipher[98] = {};
         EXPECT_EQ(SM2_EncBuf(plain, cipher, 1, kHid), RC_SM2_NOT_DONE);
       }});
  // After the PIN comes the length 63, which is 99, and then the piece. Three marks (20, 01, 20)
  // precede the plaintext, whose length is 99 - 97 = 2.
  add({"DecryptCarriesThePinAndThePiece",
       kHid,
       kLargeReport,
       {{"02 35 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00 63 " + Counting(0x01, 99),
         "20 01 20 5A 5B"}},
       [] {
         unsigned char cipher[99];
         for (int i = 0; i < 99; ++i) cipher[i] = static_cast<unsigned char>(i + 1);
         const unsigned char pin[16] = {'1', '2', '3', '4'};
         unsigned char plain[2] = {};
         EXPECT_EQ(SM2_DecBuf(cipher, plain, 99, pin, kHid), 0);
         EXPECT_EQ(plain[0], 0x5A);
         EXPECT_EQ(plain[1], 0x5B);
       }});
  // The first two marks are right and the third is 00, which alone decides the PIN refusal. A
  // piece of 97 bytes (61) holds no plaintext, so the buffer must keep its EE.
  add({"DecryptPinRefused",
       kHid,
       kLargeReport,
       {{"02 35 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00 61 " + Counting(0x01, 97),
         "20 01 00"}},
       [] {
         unsigned char cipher[97];
         for (int i = 0; i < 97; ++i) cipher[i] = static_cast<unsigned char>(i + 1);
         const unsigned char pin[16] = {'1', '2', '3', '4'};
         unsigned char plain[1] = {0xEE};
         EXPECT_EQ(SM2_DecBuf(cipher, plain, 97, pin, kHid), RC_PIN_REFUSED);
         EXPECT_EQ(plain[0], 0xEE) << "nothing copied";
       }});

  // --- disk modes ------------------------------------------------------------------------------
  add({"HidOnlyOnIsFlagFF", kHid, kReport, {{"02 55 FF 00", "00"}}, [] {
         // The argument runs against the flag: 0 switches the mode on and is sent as FF.
         EXPECT_EQ(SetHidOnly(0, kHid), 0);
       }});
  // The other half of the inversion: a non-zero argument, here 1, is sent as 00.
  add({"HidOnlyOffIsFlag00", kHid, kReport, {{"02 55 00 00", "00"}}, [] {
         EXPECT_EQ(SetHidOnly(1, kHid), 0);
       }});
  // The status is 05 here where other refusals above use 01, and both give the same result code.
  add({"ReadOnlyRefused", kHid, kReport, {{"02 56 00 00", "05"}}, [] {
         EXPECT_EQ(SetUReadOnly(kHid), RC_COMMAND_REFUSED);
       }});

  // --- the U-disk route: the slot travels, the lengths sit in different CDB bytes ---------
  add({"VersionOverTheKeyDisk",
       kDisk,
       kReport,
       {{"00 01", "", "DD FE 00 02 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"", "23", "D1 FE 00 00 00 01 00 00 00 00 00 00 00 00 00 00"}},
       [] {
         // The first block is the slot byte 00 and command 01, two bytes, counted in the fourth
         // CDB byte. The answer is fetched by a second command, whose length 01 sits in the sixth.
         int version = 0;
         EXPECT_EQ(NT_GetIDVersion(&version, kDisk), 0);
         EXPECT_EQ(version, 0x23);
       }});
  // The request is two bytes again, but the data-in length is now 08, so the read length has to
  // follow the command instead of being fixed.
  add({"IdentityOverTheKeyDisk",
       kDisk,
       kReport,
       {{"00 02", "", "DD FE 00 02 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"", "01 02 03 04 05 06 07 08", "D1 FE 00 00 00 08 00 00 00 00 00 00 00 00 00 00"}},
       [] {
         int id1 = 0, id2 = 0;
         EXPECT_EQ(GetID(&id1, &id2, kDisk), 0);
         EXPECT_EQ(id1, 0x01020304);
         EXPECT_EQ(id2, 0x05060708);
       }});
  // The zero parameters are part of the four-byte block, so the data-out length is 04 where the
  // commands without parameters have 02.
  add({"ReadOnlyOverTheKeyDisk",
       kDisk,
       kReport,
       {{"00 56 00 00", "", "DD FE 00 04 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"", "00", "D1 FE 00 00 00 01 00 00 00 00 00 00 00 00 00 00"}},
       [] { EXPECT_EQ(SetUReadOnly(kDisk), 0); }});
  return cases;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores, or GoogleTest rejects the registration.
INSTANTIATE_TEST_SUITE_P(Families, GoldenFrames, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorbel::test
