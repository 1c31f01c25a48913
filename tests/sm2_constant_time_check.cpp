// SPDX-License-Identifier: BSD-2-Clause
// The constant-time check: run under valgrind's memcheck, with every private key text marked
// undefined (and the library marking each k it draws), so that a branch or a memory address
// that depends on a secret is reported as a use of an uninitialised value. Public outputs are
// marked defined by the library where they leave the secret computation.
//
//   sm2_constant_time_check            the signing, decryption, encryption and key generation
//                                      paths; exits 0, and valgrind adds no error
//   sm2_constant_time_check branch     a seeded branch on a secret byte (valgrind must report)
//   sm2_constant_time_check index      a seeded table index by a secret byte (likewise)
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "quorbel_result_codes.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"

namespace {

using namespace quorbel;

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

// The digits of a key text are secret; its length (the NUL) is not.
void MarkSecret(char* text) {
  VALGRIND_MAKE_MEM_UNDEFINED(text, std::strlen(text));
}
void MarkPublic(void* p, std::size_t n) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

int CheckPaths() {
  if (IniSM2At(1700000000) != RC_OK) return 2;
  char d[65], x[65], y[65];
  Expect(SM2GenKeyBySoft(d, x, y) == RC_OK, "SM2GenKeyBySoft");
  VALGRIND_MAKE_MEM_UNDEFINED(d, 64);  // partly so already: the generator marks what it draws

  for (const char* message : {"", "message",
                              "a longer message of more than one SM3 block, 64 "
                              "bytes and then some more"}) {
    char sig[129];
    Expect(SM2Sign("id", message, nullptr, sig, d) == RC_OK, "SM2Sign");
    Expect(SM2Verfiy("id", message, x, y, sig) == RC_OK, "SM2Verfiy");
  }

  std::uint8_t plain[200], cipher[200 + kSm2CipherOverhead], out[200];
  for (int i = 0; i < 200; ++i) plain[i] = static_cast<std::uint8_t>(i);
  for (int len : {0, 1, 32, 200}) {
    Expect(SM2Enc(plain, len, cipher, x, y) == RC_OK, "SM2Enc");
    Expect(SM2Dec(cipher, len + kSm2CipherOverhead, out, d) == RC_OK, "SM2Dec");
    MarkPublic(out, static_cast<std::size_t>(len));
    Expect(std::memcmp(out, plain, static_cast<std::size_t>(len)) == 0, "round trip");
    cipher[65 + len] ^= 1;  // C3
    Expect(SM2Dec(cipher, len + kSm2CipherOverhead, out, d) == RC_SM2_C3, "SM2Dec tampered");
  }

  const std::string text(300, 'q');
  std::string hex(2 * (301 + 3 * kSm2CipherOverhead) + 1, '\0');
  std::string back(3 * kSm2TextPiece, '\0');
  Expect(SM2EncString(text.c_str(), hex.data(), x, y) == RC_OK, "SM2EncString");
  Expect(SM2DecString(hex.c_str(), back.data(), d) == RC_OK, "SM2DecString");
  MarkPublic(back.data(), back.size());
  Expect(std::strcmp(back.c_str(), text.c_str()) == 0, "string round trip");

  // Keys in every class the result codes tell apart: their class is public, nothing else.
  char keys[][66] = {"1", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122",
                     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121",
                     "abcdef0123456789abcdef0123456789ABCDEF0123456789ABCDEF0123456789"};
  for (char* key : keys) {
    MarkSecret(key);
    char sig[129];
    const int rc = SM2Sign("id", "m", nullptr, sig, key);
    Expect(rc == RC_OK || rc == RC_SM2_SIGN, "SM2Sign edge key");
    Expect(SM2Dec(cipher, 200 + kSm2CipherOverhead, out, key) == RC_SM2_C3, "SM2Dec edge key");
  }
  // The key in longer and signed texts: more than 64 digits, a leading '-', each class.
  const std::string n = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
  struct LongKey {
    std::string text;
    int sign, decrypt;
  };
  // a then b (GCC 12 at -O3 warns falsely about a literal + string).
  const auto cat = [](std::string a, const std::string& b) { return a.append(b); };
  const std::string dText(d, 64);  // d's length is public
  const LongKey longKeys[] = {
      {cat("00", dText), RC_OK, RC_OK},
      {cat(std::string(150, '0'), dText), RC_OK, RC_OK},
      {cat("1", dText), RC_SM2_KEY_CHECK, RC_SM2_KEY_CHECK},
      {cat("0", n), RC_SM2_AFFINE, RC_SM2_AFFINE},
      {cat("-", dText), RC_SM2_KEY_CHECK, RC_SM2_KEY_CHECK},
      {cat("-00", n), RC_SM2_AFFINE, RC_SM2_AFFINE},
  };
  Expect(SM2Enc(plain, 32, cipher, x, y) == RC_OK, "SM2Enc for the long keys");
  for (const LongKey& k : longKeys) {
    std::string key = k.text;
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    char sig[129];
    Expect(SM2Sign("id", "m", nullptr, sig, key.c_str()) == k.sign, "SM2Sign long key");
    Expect(SM2Dec(cipher, 32 + kSm2CipherOverhead, out, key.c_str()) == k.decrypt,
           "SM2Dec long key");
  }
  ReleaseSM2();
  return failures == 0 ? 0 : 1;
}

// The seeded faults: what the check must catch.
volatile int sink;

int SeededBranch() {
  char key[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  MarkSecret(key);
  if (key[5] == '5') sink = 1;  // a branch on a secret
  return 0;
}

int SeededIndex() {
  static const int table[256] = {};
  std::uint8_t secret[1] = {7};
  VALGRIND_MAKE_MEM_UNDEFINED(secret, 1);
  sink = table[secret[0]];  // an address from a secret
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "branch") return SeededBranch();
  if (mode == "index") return SeededIndex();
  // Every build of the curve arithmetic that runs here (valgrind's CPU may lack some).
  int rc = 0;
  for (const Sm2EcImplementation& implementation : Sm2EcImplementations()) {
    std::printf("checking the %s arithmetic\n", implementation.name);
    Sm2EcUse(implementation.name);
    rc |= CheckPaths();
  }
  return rc;
}
