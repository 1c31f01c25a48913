// SPDX-License-Identifier: BSD-2-Clause
// The library's own arithmetic of the SM2 curve, beside OpenSSL's: scalar multiplications
// k*G (a comb over a table of 37 x 64 multiples of G), k*P (signed 5-bit windows) and the
// verification sum s*G + t*P, and the signing equation mod n. Two builds of the same code
// (portable, and mulx for CPUs with BMI2 and ADX), chosen once by the CPU; tests and
// benchmarks may pin one. Values cross as 32-byte big-endian numbers, points as x || y.
//
// Secret inputs (k, d) are handled in constant time: no branch and no memory address depends
// on them. The verification sum works on public values and may take variable time.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorbel {

// The comb table: row i holds j * 2^(7 i) * G for j = 1..64, affine, Montgomery form; and
// for verification the odd multiples j G, j = 1, 3, .., 2047.
struct Sm2CombTable {
  std::uint64_t entries[37][64][8];
  std::uint64_t odd[1024][8];
};

// What the verification of a public key P seen before reads: the odd multiples j Q (j = 1, 3,
// .., 31) of Q = P, 2^64 P, 2^128 P and 2^192 P, affine, Montgomery form, x then y. Public.
struct Sm2KeyTable {
  std::uint64_t entries[4][16][8];
};

// Multiples of one public point P for many k*P: row i holds j * 2^(65 i) * P for j = 1..16,
// affine, Montgomery form (4 KiB).
struct Sm2PointTable {
  std::uint64_t entries[4][16][8];
};

struct Sm2EcImplementation {
  const char* name;  // "portable", "mulx"
  // Field (mod p) and scalar (mod n) operations on plain values below the modulus, for tests.
  void (*fieldMul)(std::uint8_t r[32], const std::uint8_t a[32], const std::uint8_t b[32]);
  void (*fieldSqr)(std::uint8_t r[32], const std::uint8_t a[32]);
  void (*fieldInvert)(std::uint8_t r[32], const std::uint8_t a[32]);
  void (*scalarMul)(std::uint8_t r[32], const std::uint8_t a[32], const std::uint8_t b[32]);
  void (*scalarInvert)(std::uint8_t r[32], const std::uint8_t a[32]);
  // k*G for any 256-bit k (taken mod n); false when the result is the point at infinity.
  bool (*mulBase)(std::uint8_t xy[64], const std::uint8_t k[32], const Sm2CombTable& table);
  // k*P for any 256-bit k (taken mod n) and a point P on the curve.
  bool (*mulPoint)(std::uint8_t xy[64], const std::uint8_t k[32], const std::uint8_t p[64]);
  // k*G and k*P together (one inversion for both), as encryption needs them; false when
  // either is the point at infinity.
  bool (*mulBaseAndPoint)(std::uint8_t kg[64], std::uint8_t kp[64], const std::uint8_t k[32],
                          const std::uint8_t p[64], const Sm2CombTable& table);
  // The table of P (on the curve) for mulBaseAndTable: about one k*P's work.
  void (*buildPointTable)(Sm2PointTable* pointTable, const std::uint8_t p[64]);
  // mulBaseAndPoint from P's table: the same results, with a quarter of the doublings.
  bool (*mulBaseAndTable)(std::uint8_t kg[64], std::uint8_t kp[64], const std::uint8_t k[32],
                          const Sm2PointTable& pointTable, const Sm2CombTable& table);
  // s*G + t*P for public s, t below 2^256 and P on the curve; variable time.
  bool (*mulVerify)(std::uint8_t xy[64], const std::uint8_t s[32], const std::uint8_t t[32],
                    const std::uint8_t p[64], const Sm2CombTable& table);
  // Whether s*G + t*P (public s, t below 2^256, P on the curve) is finite with
  // (e + x) mod n = r, for r below n and any 256-bit e: the verification's last step, without
  // making the sum affine.
  bool (*verifyMatches)(const std::uint8_t r[32], const std::uint8_t e[32],
                        const std::uint8_t s[32], const std::uint8_t t[32],
                        const std::uint8_t p[64], const Sm2CombTable& table);
  // Whether (x, y), both below p, satisfies the curve equation.
  bool (*onCurve)(const std::uint8_t p[64]);
  // The signature for d (1..n-2), k (1..n-1) and digest e: r = (e + x(kG)) mod n and
  // s = (1 + d)^-1 (k - r d) mod n. False when r = 0, r + k = n or s = 0 (draw another k).
  bool (*sign)(std::uint8_t r[32], std::uint8_t s[32], const std::uint8_t d[32],
               const std::uint8_t k[32], const std::uint8_t e[32], const Sm2CombTable& table);
  void (*buildTable)(Sm2CombTable* table);
  // The table of P (on the curve) for mulVerifyKnown and verifyMatchesKnown.
  void (*buildKeyTable)(Sm2KeyTable* key, const std::uint8_t p[64]);
  // mulVerify and verifyMatches for the P whose table `key` is: 64 doublings instead of 256.
  bool (*mulVerifyKnown)(std::uint8_t xy[64], const std::uint8_t s[32], const std::uint8_t t[32],
                         const Sm2KeyTable& key, const Sm2CombTable& table);
  bool (*verifyMatchesKnown)(const std::uint8_t r[32], const std::uint8_t e[32],
                             const std::uint8_t s[32], const std::uint8_t t[32],
                             const Sm2KeyTable& key, const Sm2CombTable& table);
  // fieldInvert in variable time, for public values (the verification's tables).
  void (*fieldInvertVar)(std::uint8_t r[32], const std::uint8_t a[32]);
};

// The implementations this CPU runs, the portable one first and the preferred one last.
std::span<const Sm2EcImplementation> Sm2EcImplementations();
// The one in use; Sm2EcUse pins one by name (false when this CPU cannot run it), null
// restores the preferred one.
const Sm2EcImplementation& Sm2Ec();
bool Sm2EcUse(const char* name);

// The table of multiples of G: constant data, made at build time by the portable
// arithmetic's buildTable (sm2/generator/), so that no process spends its first call on it.
extern const Sm2CombTable kSm2BuiltBaseTable;
const Sm2CombTable& Sm2BaseTable();

// Whether SM2 operations take the library's own arithmetic (the default) or OpenSSL's, the
// reference that tests and benchmarks compare against.
bool Sm2FastArithmetic();
void Sm2UseFastArithmetic(bool on);

// A private key text, read as BN_hex2bn reads it (an optional '-', then hexadecimal digits of
// either case up to the first other character, any number of them) without branching on or
// indexing by the digits' values: only how many characters are read, and the class below
// (which the result codes tell apart), are public.
enum class SecretKeyText {
  kUnreadable,   // no digit at the start
  kMultipleOfN,  // 0 mod n (0, n, -n, 2n...): d*G is the point at infinity
  kOutside,      // negative, or n or above, and not a multiple of n
  kKey,          // 1..n-1, in `d` as 32 bytes big-endian
};
SecretKeyText ReadSecretKey(const char* text, std::uint8_t d[32]);

// 32 secret bytes as 64 uppercase digits and a NUL, without a table indexed by the bytes.
void FormatSecretHex(char out[65], const std::uint8_t value[32]);

// n as 32 bytes big-endian; whether a < b and whether a = b for 32-byte values, computed in
// constant time (the answer itself is treated as public).
extern const std::uint8_t kSm2Order[32];
bool LessThan(const std::uint8_t a[32], const std::uint8_t b[32]);
bool Equal(const std::uint8_t a[32], const std::uint8_t b[32]);

// A scalar drawn uniformly from 1..n-1 with OpenSSL's generator: its private one (as OpenSSL
// draws private keys) or its public one (as BN_rand_range draws). False when it fails.
bool Sm2DrawScalar(std::uint8_t k[32], bool privateGenerator);

// The point (x, y) as x || y when both are below p and it lies on the curve; false otherwise.
bool Sm2PointFromFields(const std::uint8_t x[32], const std::uint8_t y[32], std::uint8_t xy[64]);
// Whether both numbers are in 0..p-1, for coordinates read by OpenSSL.
bool Sm2NumbersInField(const BIGNUM* x, const BIGNUM* y);

// A public number text as BN_hex2bn reads it, without allocating: a value (32 bytes
// big-endian), a negative one ("-0" is zero), one of 2^256 or more, or no digit at the start.
enum class PublicHex { kUnreadable, kNegative, kTooLarge, kValue };
PublicHex ReadPublicHex(const char* text, std::uint8_t value[32]);

// A public key's texts as a point: RC_OK, RC_SM2_NUMBER when either text is unreadable, or
// RC_SM2_KEY_CHECK when a coordinate is outside 0..p-1 or the point is off the curve.
int Sm2ReadPublicKey(const char* x, const char* y, std::uint8_t xy[64]);

// (a + b) mod n for a, b below n, 32 bytes big-endian; false when it is 0. Public values.
bool Sm2AddModOrder(const std::uint8_t a[32], const std::uint8_t b[32], std::uint8_t sum[32]);

}  // namespace quorbel
