// SPDX-License-Identifier: BSD-2-Clause
// The choice among the curve arithmetic builds, the table of multiples of G, and the
// constant-time reading of private key texts.
#include "sm2/sm2_ec.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "quorbel_result_codes.h"
#include "sm2/ct_check.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace quorbel {

const Sm2EcImplementation& Sm2EcPortable();
const Sm2EcImplementation* Sm2EcMulx();

namespace {

bool CpuHasMulx() {
#if defined(__x86_64__) && defined(__GNUC__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
#if defined(QUORBEL_CT_CHECK)
  // The constant-time check runs under valgrind, which executes adcx and adox but does not
  // announce ADX.
  return (b & (1u << 8)) != 0;
#else
  return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;  // BMI2, ADX
#endif
#else
  return false;
#endif
}

struct Available {
  Sm2EcImplementation list[2];
  std::size_t count = 0;
  Available() {
    list[count++] = Sm2EcPortable();
    if (Sm2EcMulx() != nullptr && CpuHasMulx()) list[count++] = *Sm2EcMulx();
  }
};

const Available& Implementations() {
  static const Available available;
  return available;
}

const Sm2EcImplementation* g_current = nullptr;
bool g_fast = true;

}  // namespace

std::span<const Sm2EcImplementation> Sm2EcImplementations() {
  const Available& a = Implementations();
  return {a.list, a.count};
}

const Sm2EcImplementation& Sm2Ec() {
  if (g_current == nullptr) {
    const Available& a = Implementations();
    g_current = &a.list[a.count - 1];
  }
  return *g_current;
}

bool Sm2EcUse(const char* name) {
  const Available& a = Implementations();
  if (name == nullptr) {
    g_current = &a.list[a.count - 1];
    return true;
  }
  for (std::size_t i = 0; i < a.count; ++i) {
    if (std::strcmp(a.list[i].name, name) == 0) {
      g_current = &a.list[i];
      return true;
    }
  }
  return false;
}

const Sm2CombTable& Sm2BaseTable() {
  return kSm2BuiltBaseTable;
}

bool Sm2FastArithmetic() {
  return g_fast;
}
void Sm2UseFastArithmetic(bool on) {
  g_fast = on;
}

const std::uint8_t kSm2Order[32] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

bool LessThan(const std::uint8_t a[32], const std::uint8_t b[32]) {
  // a - b from the last byte up; the final borrow says a < b.
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) borrow = (unsigned(a[i]) - b[i] - borrow) >> 31;
  bool less = borrow != 0;
  QUORBEL_PUBLIC(&less, sizeof less);
  return less;
}

bool Equal(const std::uint8_t a[32], const std::uint8_t b[32]) {
  unsigned diff = 0;
  for (int i = 0; i < 32; ++i) diff |= unsigned(a[i] ^ b[i]);
  bool equal = ((diff - 1) >> 31) != 0;
  QUORBEL_PUBLIC(&equal, sizeof equal);
  return equal;
}

bool Sm2DrawScalar(std::uint8_t k[32], bool privateGenerator) {
  static const std::uint8_t kZero[32] = {};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int ok = privateGenerator ? RAND_priv_bytes(k, 32) : RAND_bytes(k, 32);
    if (ok != 1) break;
    QUORBEL_SECRET(k, 32);
    // Rejected draws (above n - 1, about one in 2^32) say nothing about the kept one.
    if (LessThan(k, kSm2Order) && !Equal(k, kZero)) return true;
  }
  OPENSSL_cleanse(k, 32);
  return false;
}

namespace {

unsigned InRange(unsigned c, unsigned lo, unsigned hi);
void ReadDigits(const char* text, std::size_t from, std::size_t to, std::uint8_t value[32]);

constexpr std::uint8_t kPrime[32] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// v - m into v when v >= m (big-endian, 32 bytes).
void SubtractIfNotBelow(std::uint8_t v[32], const std::uint8_t m[32]) {
  if (LessThan(v, m)) return;
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned d = unsigned(v[i]) - m[i] - borrow;
    v[i] = static_cast<std::uint8_t>(d);
    borrow = (d >> 8) & 1;
  }
}

}  // namespace

bool Sm2PointFromFields(const std::uint8_t x[32], const std::uint8_t y[32], std::uint8_t xy[64]) {
  // A coordinate of p or above is a second name for a smaller one: refused, not reduced.
  if (!LessThan(x, kPrime) || !LessThan(y, kPrime)) return false;
  std::memcpy(xy, x, 32);
  std::memcpy(xy + 32, y, 32);
  return Sm2Ec().onCurve(xy);
}

bool Sm2NumbersInField(const BIGNUM* x, const BIGNUM* y) {
  std::uint8_t field[32];
  for (const BIGNUM* v : {x, y}) {
    if (BN_is_negative(v) || BN_bn2binpad(v, field, sizeof field) != sizeof field ||
        !LessThan(field, kPrime))
      return false;
  }
  return true;
}

PublicHex ReadPublicHex(const char* text, std::uint8_t value[32]) {
  if (text == nullptr) return PublicHex::kUnreadable;
  const bool minus = text[0] == '-';
  std::size_t end = minus ? 1 : 0;
  const std::size_t first = end;
  bool nonzero = false;
  std::size_t significant = 0;  // digits from the first nonzero one on
  for (;; ++end) {
    const unsigned c = static_cast<unsigned char>(text[end]);
    if (!(InRange(c, '0', '9') | InRange(c, 'a', 'f') | InRange(c, 'A', 'F'))) break;
    nonzero |= c != '0';
    if (nonzero) ++significant;
  }
  if (end == first) return PublicHex::kUnreadable;
  // BN_hex2bn makes "-0" plain zero.
  if (minus && nonzero) return PublicHex::kNegative;
  if (significant > 64) return PublicHex::kTooLarge;
  ReadDigits(text, end - significant, end, value);
  return PublicHex::kValue;
}

int Sm2ReadPublicKey(const char* x, const char* y, std::uint8_t xy[64]) {
  std::uint8_t xv[32], yv[32];
  const PublicHex xs = ReadPublicHex(x, xv), ys = ReadPublicHex(y, yv);
  if (xs == PublicHex::kUnreadable || ys == PublicHex::kUnreadable) return RC_SM2_NUMBER;
  // Outside 0..p-1 fails the key check as a point off the curve does.
  if (xs != PublicHex::kValue || ys != PublicHex::kValue || !Sm2PointFromFields(xv, yv, xy))
    return RC_SM2_KEY_CHECK;
  return RC_OK;
}

bool Sm2AddModOrder(const std::uint8_t a[32], const std::uint8_t b[32], std::uint8_t sum[32]) {
  // a + b < 2n < 2^257: subtract n when the sum carries out or is not below n.
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    carry += unsigned(a[i]) + b[i];
    sum[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  if (carry != 0) {
    unsigned borrow = 0;
    for (int i = 31; i >= 0; --i) {
      const unsigned d = unsigned(sum[i]) - kSm2Order[i] - borrow;
      sum[i] = static_cast<std::uint8_t>(d);
      borrow = (d >> 8) & 1;
    }
  } else {
    SubtractIfNotBelow(sum, kSm2Order);
  }
  static const std::uint8_t kZero[32] = {};
  return !Equal(sum, kZero);
}

namespace {

// All ones when lo <= c <= hi, without a branch on c.
unsigned InRange(unsigned c, unsigned lo, unsigned hi) {
  return (((c - lo) | (hi - c)) >> 31) - 1;
}

}  // namespace

void FormatSecretHex(char out[65], const std::uint8_t value[32]) {
  for (int i = 0; i < 64; ++i) {
    const unsigned nibble = (value[i / 2] >> (4 * (1 - i % 2))) & 15;
    // '0' + v, and 7 more from 10 on ('A' follows '9' by 8 characters).
    out[i] = static_cast<char>('0' + nibble + ((0u - ((9 - nibble) >> 31)) & 7));
  }
  out[64] = 0;
}

namespace {

// All ones when v is zero, computed without a branch.
unsigned ZeroBytesMask(const std::uint8_t* v, std::size_t n) {
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= v[i];
  return ((any - 1) >> 31) * 0xFFFFFFFFu;
}

// a - n into a when `mask` is all ones; returns the borrow. Constant time.
unsigned SubtractOrderMasked(std::uint8_t a[32], unsigned mask) {
  std::uint8_t d[32];
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned t = unsigned(a[i]) - kSm2Order[i] - borrow;
    d[i] = static_cast<std::uint8_t>(t);
    borrow = (t >> 8) & 1;
  }
  for (int i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>((d[i] & mask) | (a[i] & ~mask));
  return borrow;
}

// Any 256-bit value mod n (below 2n: one subtraction); all ones in *wasBelow when it was below
// n already.
void ReduceOrderOnce(std::uint8_t a[32], unsigned* wasBelow) {
  std::uint8_t probe[32];
  std::memcpy(probe, a, 32);
  const unsigned below = 0u - SubtractOrderMasked(probe, 0);
  SubtractOrderMasked(a, ~below);
  *wasBelow = below;
}

// (a + b) mod n for a, b below n, in constant time.
void AddOrder(std::uint8_t a[32], const std::uint8_t b[32]) {
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    carry += unsigned(a[i]) + b[i];
    a[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  // Below 2n: subtract n when the sum carried out or is not below n.
  std::uint8_t probe[32];
  std::memcpy(probe, a, 32);
  const unsigned borrow = SubtractOrderMasked(probe, 0);
  SubtractOrderMasked(a, 0u - (carry | (borrow ^ 1)));
}

// The 64 digits of text[from..to) at most, as the low end of a 32-byte value.
void ReadDigits(const char* text, std::size_t from, std::size_t to, std::uint8_t value[32]) {
  std::memset(value, 0, 32);
  // The last digit is the lowest nibble.
  for (std::size_t i = 0; i < to - from; ++i) {
    const unsigned c = static_cast<unsigned char>(text[to - 1 - i]);
    const unsigned dec = InRange(c, '0', '9'), low = InRange(c, 'a', 'f'),
                   up = InRange(c, 'A', 'F');
    const unsigned nibble = ((c - '0') & dec) | ((c - 'a' + 10) & low) | ((c - 'A' + 10) & up);
    value[31 - i / 2] |= static_cast<std::uint8_t>((nibble & 15) << (4 * (i % 2)));
  }
}

// 2^256 mod n.
constexpr std::uint8_t kTwo256ModN[32] = {
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x8D, 0xFC, 0x20, 0x94, 0xDE, 0x39, 0xFA, 0xD4, 0xAC, 0x44, 0x0B, 0xF6, 0xC6, 0x2A, 0xBE, 0xDD};

}  // namespace

SecretKeyText ReadSecretKey(const char* text, std::uint8_t d[32]) {
  if (text == nullptr) return SecretKeyText::kUnreadable;
  // A negative key is refused whatever its digits, so the sign says no more than the result
  // code will; where the digits start follows from it.
  unsigned minus = static_cast<unsigned char>(text[0]) == '-';
  QUORBEL_PUBLIC(&minus, sizeof minus);
  const std::size_t first = minus;
  // Whether a character is a digit decides only the length, which is public.
  std::size_t end = first;
  for (;; ++end) {
    const unsigned c = static_cast<unsigned char>(text[end]);
    unsigned isDigit = InRange(c, '0', '9') | InRange(c, 'a', 'f') | InRange(c, 'A', 'F');
    QUORBEL_PUBLIC(&isDigit, sizeof isDigit);
    if (isDigit == 0) break;
  }
  if (end == first) return SecretKeyText::kUnreadable;
  // Horner over 64-digit pieces from the top: d = d 2^256 + piece (mod n). The value is below
  // n exactly when every piece above the lowest is zero and the lowest is below n.
  constexpr std::size_t kPieceDigits = 64;
  const std::size_t digits = end - first;
  const std::size_t pieces = (digits + kPieceDigits - 1) / kPieceDigits;
  const Sm2EcImplementation& ec = Sm2Ec();
  std::uint8_t piece[32];
  unsigned highZero = ~0u, lowBelow = 0;
  std::memset(d, 0, 32);
  for (std::size_t i = pieces; i-- > 0;) {
    const std::size_t to = end - kPieceDigits * i;
    const std::size_t from = to - first > kPieceDigits ? to - kPieceDigits : first;
    ReadDigits(text, from, to, piece);
    if (i != 0) highZero &= ZeroBytesMask(piece, 32);
    ReduceOrderOnce(piece, &lowBelow);
    if (i + 1 != pieces) ec.scalarMul(d, d, kTwo256ModN);
    AddOrder(d, piece);
  }
  OPENSSL_cleanse(piece, sizeof piece);
  const unsigned zero = ZeroBytesMask(d, 32);
  // Which class the value falls in is the result code, public.
  unsigned cls = (zero & 1) | ((~(highZero & lowBelow) | (0u - minus)) & 2);
  QUORBEL_PUBLIC(&cls, sizeof cls);
  if ((cls & 1) != 0) return SecretKeyText::kMultipleOfN;
  if ((cls & 2) != 0) {
    OPENSSL_cleanse(d, 32);
    return SecretKeyText::kOutside;
  }
  return SecretKeyText::kKey;
}

}  // namespace quorbel
