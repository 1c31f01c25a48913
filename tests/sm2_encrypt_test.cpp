// SPDX-License-Identifier: BSD-2-Clause
// Software SM2 encryption, against OpenSSL's own SM2 as the independent peer.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quorbel_result_codes.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_encrypt.h"
#include "sm2_test_peer.h"

namespace quorbel {
namespace {

using test::Bytes;
using test::KeyTexts;

// Tests SM2 public-key encryption, on raw bytes and on hex text, by round trip and against OpenSSL
// holding the same key pair. The fixture helpers call the encrypt and decrypt functions on buffers
// of the exact result size plus one guard byte, so every test through them also checks for
// overruns. Later tests corrupt ciphertexts, pass refused arguments and look for coordinates with
// a leading zero byte. The text tests work on hex strings made of separately encrypted pieces of
// at most 128 bytes. The last test loads the shared library and calls the decryptor through its
// exported symbol.
Bytes Pattern(std::size_t length, std::uint8_t seed = 1) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return data;
}

Bytes Sm3Of(const Bytes& data) {
  Bytes digest(32);
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sm3(), nullptr);
  return digest;
}

class Sm2EncryptTest : public test::Sm2PeerKeyTest {
 protected:
  Bytes Encrypt(const Bytes& plain) {
    // The 97 bytes of overhead are C1, which is 65 bytes (0x04, x1, y1), plus the 32-byte C3. C2
    // has the length of the plaintext. The extra 0xEE byte is the guard.
    Bytes out(plain.size() + 97 + 1, 0xEE);
    EXPECT_EQ(SM2Enc(plain.data(), static_cast<int>(plain.size()), out.data(), key_.x.c_str(),
                     key_.y.c_str()),
              RC_OK);
    EXPECT_EQ(out.back(), 0xEE) << "written past len + 97";
    out.pop_back();
    return out;
  }
  // Decrypts into an exactly sized buffer plus a guard byte.
  int Decrypt(const Bytes& cipher, Bytes* plain, const std::string& d) {
    // Below 97 bytes the unsigned subtraction would wrap to a huge size, so such input gets the
    // guard byte alone.
    plain->assign(cipher.size() >= 97 ? cipher.size() - 97 + 1 : 1, 0xEE);
    const int rc = SM2Dec(cipher.data(), static_cast<int>(cipher.size()), plain->data(), d.c_str());
    EXPECT_EQ(plain->back(), 0xEE) << "written past len - 97";
    plain->pop_back();
    return rc;
  }
};

class Sm2EncryptLengths : public Sm2EncryptTest, public ::testing::WithParamInterface<int> {};

// Round trips here and across to OpenSSL and back, for lengths around the 32-byte blocks.
TEST_P(Sm2EncryptLengths, RoundTripsAndInteroperates) {
  const Bytes plain = Pattern(static_cast<std::size_t>(GetParam()));
  const Bytes cipher = Encrypt(plain);
  ASSERT_EQ(cipher.size(), plain.size() + 97);
  EXPECT_EQ(cipher[0], 0x04);
  Bytes back;
  EXPECT_EQ(Decrypt(cipher, &back, key_.d), RC_OK);
  EXPECT_EQ(back, plain);

  bool ok = false;
  EXPECT_EQ(test::PeerDecrypt(peer_.get(), cipher, &ok), plain);
  EXPECT_TRUE(ok);
  if (!plain.empty()) {  // OpenSSL refuses to encrypt nothing
    const Bytes theirs = test::PeerEncrypt(peer_.get(), plain);
    EXPECT_EQ(Decrypt(theirs, &back, key_.d), RC_OK);
    EXPECT_EQ(back, plain);
  }
}
// Length 0 covers a ciphertext of exactly 97 bytes; 31, 32, 33 and 64, 65 fall on both sides of a
// block boundary.
INSTANTIATE_TEST_SUITE_P(Lengths, Sm2EncryptLengths,
                         ::testing::Values(0, 1, 31, 32, 33, 64, 65, 200, 1000));

TEST_F(Sm2EncryptTest, SamePlaintextTwiceGivesDifferentCiphertexts) {
  const Bytes plain = Pattern(20);
  const Bytes a = Encrypt(plain), b = Encrypt(plain);
  EXPECT_NE(a, b);
  Bytes back;
  EXPECT_EQ(Decrypt(a, &back, key_.d), RC_OK);
  EXPECT_EQ(Decrypt(b, &back, key_.d), RC_OK);
  EXPECT_EQ(back, plain);
}

// Every byte of C2 and C3 is checked; byte 0 of C1 is not examined; x1 or y1 changed takes
// C1 off the curve. A failed check leaves no plaintext behind.
TEST_F(Sm2EncryptTest, TamperedCiphertexts) {
  const Bytes plain = Pattern(40);
  const Bytes cipher = Encrypt(plain);
  for (std::size_t at = 0; at < cipher.size(); ++at) {
    Bytes bad = cipher;
    bad[at] ^= 0x01;
    Bytes back;
    const int rc = Decrypt(bad, &back, key_.d);
    // The format byte of C1 becomes 0x05 here and decryption still has to succeed.
    if (at == 0) {
      EXPECT_EQ(rc, RC_OK);
      EXPECT_EQ(back, plain);
    } else if (at < 65) {
      // Only the return code is checked for a damaged C1; the buffer contents are left open.
      EXPECT_EQ(rc, RC_SM2_NUMBER) << "C1 byte " << at;
    } else {
      EXPECT_EQ(rc, RC_SM2_C3) << "byte " << at;
      // Decrypt prefills the buffer with 0xEE, so zeros here prove that the output was actively
      // cleared, not merely left unwritten.
      EXPECT_EQ(back, Bytes(plain.size(), 0)) << "byte " << at;
    }
  }
  // The wrong private key: a valid point, another shared secret.
  const KeyTexts other = test::TextsOf(test::GenerateKey().get());
  Bytes back;
  EXPECT_EQ(Decrypt(cipher, &back, other.d), RC_SM2_C3);
}

TEST_F(Sm2EncryptTest, RefusedInputsLeaveTheOutputUntouched) {
  const Bytes cipher = Encrypt(Pattern(3));
  // All these lengths are below the 97-byte minimum, so the call must return before it writes
  // anything.
  for (int length : {-1, 0, 1, 64, 96}) {
    std::uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(SM2Dec(cipher.data(), length, out, key_.d.c_str()), RC_SM2_NUMBER) << length;
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0xEE));
  }
  Bytes back;
  EXPECT_EQ(Decrypt(cipher, &back, ""), RC_SM2_NUMBER);
  // Sixty-four zeros do parse as a number, unlike the empty string above, but zero times C1 is the
  // point at infinity, which has no affine coordinates.
  EXPECT_EQ(Decrypt(cipher, &back, std::string(64, '0')), RC_SM2_AFFINE);

  std::string offCurve = key_.y;
  // Changes the last hex digit of Y. For a given X at most two Y values lie on the curve, so the
  // altered one is taken to miss it.
  offCurve[63] = offCurve[63] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string x, y;
    int length, rc;
  };
  // The first three cases fail on the arguments themselves; the last two parse as numbers and fail
  // only the check of the public key.
  const Case cases[] = {
      {"negative length", key_.x, key_.y, -1, RC_SM2_NUMBER},
      {"X unreadable", "g", key_.y, 5, RC_SM2_NUMBER},
      {"Y empty", key_.x, "", 5, RC_SM2_NUMBER},
      {"Y off the curve", key_.x, offCurve, 5, RC_SM2_KEY_CHECK},
      {"origin", "0", "0", 5, RC_SM2_KEY_CHECK},
  };
  for (const auto& c : cases) {
    // A successful call would write 5 + 97 = 102 bytes, so 200 leaves room for any unexpected
    // write to show up in the comparison.
    Bytes out(200, 0xEE);
    EXPECT_EQ(SM2Enc(Pattern(5).data(), c.length, out.data(), c.x.c_str(), c.y.c_str()), c.rc)
        << c.what;
    EXPECT_EQ(out, Bytes(200, 0xEE)) << c.what;
  }
}

// Decryption takes the private key texts signing takes, under one rule: 1..n-1 in any number
// of digits decrypts, a multiple of n has no shared point, anything else fails the key check.
TEST_F(Sm2EncryptTest, DecryptionKeysFollowTheSigningRule) {
  const Bytes cipher = Encrypt(Pattern(9));
  BIGNUM* d = nullptr;
  BIGNUM* n = nullptr;
  BN_hex2bn(&d, key_.d.c_str());
  BN_hex2bn(&n, kSm2N);
  BN_add(d, d, n);
  char* plusN = BN_bn2hex(d);  // d + n, 64 or 65 digits: the same residue
  struct Case {
    std::string d;
    int rc;
  };
  const Case cases[] = {
      {test::Cat("00", key_.d), RC_OK},
      {test::Cat(std::string(90, '0'), key_.d), RC_OK},
      {plusN, RC_SM2_KEY_CHECK},
      {test::Cat("-", key_.d), RC_SM2_KEY_CHECK},
      {test::Cat("0", kSm2N), RC_SM2_AFFINE},
      {"-0", RC_SM2_AFFINE},
  };
  for (const Case& c : cases) {
    Bytes back;
    EXPECT_EQ(Decrypt(cipher, &back, c.d), c.rc) << c.d;
    if (c.rc == RC_OK) {
      EXPECT_EQ(back, Pattern(9)) << c.d;
    }
    // Signing says the same of every key but n - 1.
    char sig[129];
    EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, c.d.c_str()), c.rc) << c.d;
  }
  OPENSSL_free(plusN);
  BN_free(n);
  BN_free(d);
}

// A C1 named by coordinates of p or above is not a point: refused before d touches it.
TEST_F(Sm2EncryptTest, C1CoordinatesOfPOrAboveAreNotAPoint) {
  std::string x0, y0;
  test::SmallXPoint(&x0, &y0);
  Bytes cipher = Encrypt(Pattern(4));
  const Bytes x = test::FromHex(x0), y = test::FromHex(y0), xp = test::FromHex(test::PPlus(x0));
  std::copy(y.begin(), y.end(), cipher.begin() + 33);
  Bytes back;
  std::copy(x.begin(), x.end(), cipher.begin() + 1);
  EXPECT_EQ(Decrypt(cipher, &back, key_.d), RC_SM2_C3);  // a point: only C3 differs
  std::copy(xp.begin(), xp.end(), cipher.begin() + 1);
  EXPECT_EQ(Decrypt(cipher, &back, key_.d), RC_SM2_NUMBER);
}

// A ciphertext of a one-byte message whose key stream is zero (C2 = M), made by the standard's
// steps with OpenSSL's points and SM3 (OpenSSL itself draws k again, as this library does).
Bytes ZeroKeyStreamCiphertext(const KeyTexts& key, std::uint8_t m) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* pb = EC_POINT_new(group);
  EC_POINT* c1 = EC_POINT_new(group);
  EC_POINT* shared = EC_POINT_new(group);
  BIGNUM* px = nullptr;
  BIGNUM* py = nullptr;
  BN_hex2bn(&px, key.x.c_str());
  BN_hex2bn(&py, key.y.c_str());
  EC_POINT_set_affine_coordinates(group, pb, px, py, nullptr);
  BIGNUM* k = BN_new();
  Bytes cipher;
  for (int i = 0; i < 100000 && cipher.empty(); ++i) {
    BN_rand_range(k, EC_GROUP_get0_order(group));
    if (BN_is_zero(k)) continue;
    EC_POINT_mul(group, c1, k, nullptr, nullptr, nullptr);
    EC_POINT_mul(group, shared, nullptr, pb, k, nullptr);
    std::uint8_t c1Bytes[65], s[65];
    EC_POINT_point2oct(group, c1, POINT_CONVERSION_UNCOMPRESSED, c1Bytes, 65, nullptr);
    EC_POINT_point2oct(group, shared, POINT_CONVERSION_UNCOMPRESSED, s, 65, nullptr);
    Bytes kdfInput(s + 1, s + 65);
    for (std::uint8_t b : {0, 0, 0, 1}) kdfInput.push_back(b);
    if (Sm3Of(kdfInput)[0] != 0) continue;
    Bytes check(s + 1, s + 33);
    check.push_back(m);
    check.insert(check.end(), s + 33, s + 65);
    cipher.assign(c1Bytes, c1Bytes + 65);
    cipher.push_back(m);
    const Bytes c3 = Sm3Of(check);
    cipher.insert(cipher.end(), c3.begin(), c3.end());
  }
  BN_free(k);
  BN_free(py);
  BN_free(px);
  EC_POINT_free(shared);
  EC_POINT_free(c1);
  EC_POINT_free(pb);
  EC_GROUP_free(group);
  return cipher;
}

// An all-zero key stream would leave C2 equal to the message: one one-byte message in 256.
// Encryption draws k again then; decryption still takes such ciphertexts from other peers.
TEST_F(Sm2EncryptTest, AnAllZeroKeyStreamIsNeverEmittedButStillDecrypts) {
  const Bytes plain = Pattern(1, 0x5A);
  for (int i = 0; i < 3000; ++i) {
    const Bytes cipher = Encrypt(plain);
    ASSERT_NE(cipher[65], plain[0]) << "C2 is the plaintext, encryption " << i;
  }
  const Bytes cipher = ZeroKeyStreamCiphertext(key_, plain[0]);
  ASSERT_EQ(cipher.size(), 98u);
  Bytes back;
  EXPECT_EQ(Decrypt(cipher, &back, key_.d), RC_OK);
  EXPECT_EQ(back, plain);
}

// x1, y1, x2 and y2 below 2^248 still take 32 bytes wherever they are written or hashed:
// OpenSSL decrypts such ciphertexts.
TEST_F(Sm2EncryptTest, ShortCoordinatesKeepTheirWidth) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM* d = nullptr;
  BN_hex2bn(&d, key_.d.c_str());
  const Bytes plain = Pattern(50);
  bool found[4] = {false, false, false, false};  // x1, y1, x2, y2 with a leading zero byte
  // A given coordinate starts with a zero byte about once in 256 encryptions, so all four usually
  // turn up within several hundred rounds. The chance of missing one in 5000 is around one in a
  // hundred million.
  for (int round = 0; round < 5000 && !(found[0] && found[1] && found[2] && found[3]); ++round) {
    const Bytes cipher = Encrypt(plain);
    EC_POINT* c1 = EC_POINT_new(group);
    EC_POINT_oct2point(group, c1, cipher.data(), 65, nullptr);
    // Recomputes the shared point (x2, y2) as d times C1 with OpenSSL, because x2 and y2 never
    // appear in the ciphertext.
    EC_POINT_mul(group, c1, nullptr, c1, d, nullptr);
    std::uint8_t shared[65];
    EC_POINT_point2oct(group, c1, POINT_CONVERSION_UNCOMPRESSED, shared, sizeof shared, nullptr);
    EC_POINT_free(c1);
    // In the uncompressed form byte 0 is the tag, x fills bytes 1 to 32 and y bytes 33 to 64, so
    // indexes 1 and 33 are the top bytes.
    const bool zero[4] = {cipher[1] == 0, cipher[33] == 0, shared[1] == 0, shared[33] == 0};
    // Only a round that shows a short coordinate not seen before goes on to the OpenSSL check.
    bool fresh = false;
    for (int i = 0; i < 4; ++i) fresh |= zero[i] && !found[i];
    if (!fresh) continue;
    for (int i = 0; i < 4; ++i) found[i] |= zero[i];
    bool ok = false;
    EXPECT_EQ(test::PeerDecrypt(peer_.get(), cipher, &ok), plain);
    EXPECT_TRUE(ok);
  }
  // Fails if the search ended without meeting one of the cases, since the test would then have
  // proved less than it claims.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(found[i]) << "coordinate " << i;
  BN_clear_free(d);
  EC_GROUP_free(group);
}

// Returns the whole output area, terminating NUL included, so callers can inspect every byte even
// after a failure; they use strlen for the digit count.
std::string EncryptText(const std::string& text, const KeyTexts& key, int* rc) {
  const std::size_t n = text.size() + 1;
  // The NUL is encrypted too, and each started piece of 128 bytes adds 97. For 128 characters n is
  // 129, which makes two pieces and 129 + 194 = 323 bytes, or 646 digits.
  const std::size_t size = n + 97 * ((n + 127) / 128);
  std::string out(2 * size + 1 + 1, 'Q');
  *rc = SM2EncString(text.c_str(), out.data(), key.x.c_str(), key.y.c_str());
  EXPECT_EQ(out.back(), 'Q') << "written past the stated size";
  out.pop_back();
  return out;
}

struct TextCase {
  std::size_t characters;
  std::size_t digits;
};

class Sm2EncryptTexts : public Sm2EncryptTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Sm2EncryptTexts, RoundTrip) {
  std::string text;
  for (std::size_t i = 0; i < GetParam().characters; ++i) text += static_cast<char>('a' + i % 26);
  int rc = 0;
  const std::string hex = EncryptText(text, key_, &rc);
  ASSERT_EQ(rc, RC_OK);
  EXPECT_EQ(std::strlen(hex.c_str()), GetParam().digits);
  // The first character outside the uppercase hex set must be the terminator, so lowercase digits
  // would fail here.
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), GetParam().digits);

  // The text and its NUL, nothing past them.
  const std::size_t n = text.size() + 1;
  std::string out(n + 1, 'Q');
  // SM2DecString takes non-const char pointers, so the input and the key are copied into writable,
  // NUL-terminated buffers.
  std::vector<char> input(hex.begin(), hex.begin() + static_cast<long>(GetParam().digits));
  input.push_back('\0');
  std::vector<char> d(key_.d.begin(), key_.d.end());
  d.push_back('\0');
  EXPECT_EQ(SM2DecString(input.data(), out.data(), d.data()), RC_OK);
  EXPECT_EQ(out.substr(0, n), std::string(text.c_str(), n));
  EXPECT_EQ(out[n], 'Q');
}
// 127 characters plus the NUL fill one piece exactly, and 128 start a second one; 255 and 300 do
// the same for the end of the second piece and the start of a third.
INSTANTIATE_TEST_SUITE_P(Lengths, Sm2EncryptTexts,
                         ::testing::Values(TextCase{0, 196}, TextCase{127, 450}, TextCase{128, 646},
                                           TextCase{255, 900}, TextCase{300, 1184}));

TEST_F(Sm2EncryptTest, TextFailures) {
  std::string offCurve = key_.y;
  offCurve[63] = offCurve[63] == '0' ? '1' : '0';
  int rc = 0;
  // Encryption reads only x and y, so the private key text can stay empty.
  const std::string cleared = EncryptText("hello", {"", key_.x, offCurve}, &rc);
  EXPECT_EQ(rc, RC_SM2_KEY_CHECK);
  // Unlike SM2Enc, which leaves its output untouched on a bad key, the text function must zero the
  // full stated size.
  EXPECT_EQ(cleared, std::string(cleared.size(), '\0'));

  std::string text(200, 'z');
  const std::string hex = EncryptText(text, key_, &rc);
  ASSERT_EQ(rc, RC_OK);
  const std::size_t digits = std::strlen(hex.c_str());
  struct Case {
    const char* what;
    std::string input;
    int rc;
    std::size_t intactPrefix;  // plaintext bytes that must be restored all the same
  };
  std::string secondPieceTampered = hex;
  // The first piece takes 2 * (128 + 97) = 450 digits. Digit 200 of the second piece belongs to
  // its byte 100, which is past the 65 bytes of C1.
  secondPieceTampered[450 + 200] ^= 0x01;
  const Case cases[] = {
      {"empty text", "", RC_SM2_NUMBER, 0},
      {"one character", "0", RC_SM2_NUMBER, 0},
      {"last piece cut below 97 bytes", hex.substr(0, 450 + 2 * 96), RC_SM2_NUMBER, 128},
      {"last piece of one byte", hex.substr(0, 452), RC_SM2_NUMBER, 128},
      {"second piece tampered", secondPieceTampered.substr(0, digits), RC_SM2_C3, 128},
      {"first piece tampered", '1' + hex.substr(1, digits - 1), RC_OK, 201},
  };
  std::vector<char> d(key_.d.begin(), key_.d.end());
  d.push_back('\0');
  for (const auto& c : cases) {
    std::vector<char> input(c.input.begin(), c.input.end());
    input.push_back('\0');
    std::string out(260, 'Q');
    EXPECT_EQ(SM2DecString(input.data(), out.data(), d.data()), c.rc) << c.what;
    // Pieces are decrypted in order, so a failure in the second one still leaves the 128 bytes of
    // the first. The value 201 stands for the 200 characters and their NUL.
    EXPECT_EQ(out.substr(0, c.intactPrefix),
              std::string(text.c_str(), 201).substr(0, c.intactPrefix))
        << c.what;
  }
}

// The shared library exports SM2DecString only under its decorated name, and that entry
// decrypts what this process encrypted.
#if defined(_WIN32)
struct Library {
  HMODULE handle = LoadLibraryA("quorbel.dll");
  void* Find(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
  }
  ~Library() {
    if (handle) FreeLibrary(handle);
  }
};
// The decorated name encodes the parameter types, so it has to change along with the signature of
// SM2DecString.
constexpr char kDecoratedDecString[] = "?SM2DecString@@YAHPEAD00@Z";
#else
struct Library {
  void* handle = dlopen(QUORBEL_BINARY_DIR "/libquorbel.so", RTLD_NOW | RTLD_LOCAL);
  void* Find(const char* name) const { return dlsym(handle, name); }
  ~Library() {
    if (handle) dlclose(handle);
  }
};
constexpr char kDecoratedDecString[] = "_Z12SM2DecStringPcS_S_";
#endif

TEST_F(Sm2EncryptTest, DecStringIsBoundOnlyByItsDecoratedName) {
  // Declared first so that the library stays loaded for as long as the function pointers taken
  // from it are in use.
  const Library library;
  ASSERT_NE(library.handle, nullptr);
  EXPECT_EQ(library.Find("SM2DecString"), nullptr);
  using DecString = int (*)(char*, char*, char*);
  auto decString = reinterpret_cast<DecString>(library.Find(kDecoratedDecString));
  auto init = reinterpret_cast<int (*)()>(library.Find("IniSM2"));
  auto release = reinterpret_cast<void (*)()>(library.Find("ReleaseSM2"));
  ASSERT_NE(decString, nullptr);
  ASSERT_NE(init, nullptr);
  ASSERT_NE(release, nullptr);
  int rc = 0;
  std::string hex = EncryptText("through the export", key_, &rc);
  ASSERT_EQ(rc, RC_OK);
  // The loaded library is initialised through its own entry before decrypting, and released before
  // it is unloaded.
  ASSERT_EQ(init(), RC_OK);
  char out[32] = {};
  std::string d = key_.d;
  EXPECT_EQ(decString(hex.data(), out, d.data()), RC_OK);
  EXPECT_STREQ(out, "through the export");
  release();
}

}  // namespace
}  // namespace quorbel
