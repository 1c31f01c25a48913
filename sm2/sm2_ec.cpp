// SPDX-License-Identifier: BSD-2-Clause
// The choice among the curve arithmetic builds, the table of multiples of G, and the
// constant-time reading of private key texts.
#include "sm2/sm2_ec.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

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
  static const std::unique_ptr<Sm2CombTable> table = [] {
    auto t = std::make_unique<Sm2CombTable>();
    Sm2Ec().buildTable(t.get());
    return t;
  }();
  return *table;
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
  // Below 2^256 < 2p: one subtraction reduces.
  std::memcpy(xy, x, 32);
  std::memcpy(xy + 32, y, 32);
  SubtractIfNotBelow(xy, kPrime);
  SubtractIfNotBelow(xy + 32, kPrime);
  return Sm2Ec().onCurve(xy);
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

bool Sm2PointFromNumbers(const BIGNUM* x, const BIGNUM* y, std::uint8_t xy[64]) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_bin2bn(kPrime, 32, nullptr);
  BIGNUM* r = BN_new();
  bool ok = ctx != nullptr && p != nullptr && r != nullptr;
  const BIGNUM* coordinates[2] = {x, y};
  for (int i = 0; ok && i < 2; ++i)
    ok = BN_nnmod(r, coordinates[i], p, ctx) && BN_bn2binpad(r, xy + 32 * i, 32) == 32;
  BN_free(r);
  BN_free(p);
  BN_CTX_free(ctx);
  return ok && Sm2Ec().onCurve(xy);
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

SecretTextForm ReadSecretHex(const char* text, std::uint8_t value[32]) {
  if (text == nullptr) return SecretTextForm::kNone;
  // A leading sign is for the general reader; so is a text longer than 64 digits. Whether a
  // character is a digit decides only the length, which is public.
  std::size_t digits = 0;
  for (;; ++digits) {
    const unsigned c = static_cast<unsigned char>(text[digits]);
    unsigned isDigit = InRange(c, '0', '9') | InRange(c, 'a', 'f') | InRange(c, 'A', 'F');
    QUORBEL_PUBLIC(&isDigit, sizeof isDigit);
    if (isDigit == 0) break;
    if (digits == 64) return SecretTextForm::kOther;
  }
  if (digits == 0) {
    // A sign, or nothing readable. Whether the first character is '-' is public.
    unsigned minus = static_cast<unsigned char>(text[0]) == '-';
    QUORBEL_PUBLIC(&minus, sizeof minus);
    return minus ? SecretTextForm::kOther : SecretTextForm::kNone;
  }
  std::memset(value, 0, 32);
  // The last digit is the lowest nibble.
  for (std::size_t i = 0; i < digits; ++i) {
    const unsigned c = static_cast<unsigned char>(text[digits - 1 - i]);
    const unsigned dec = InRange(c, '0', '9'), low = InRange(c, 'a', 'f'),
                   up = InRange(c, 'A', 'F');
    const unsigned nibble = ((c - '0') & dec) | ((c - 'a' + 10) & low) | ((c - 'A' + 10) & up);
    value[31 - i / 2] |= static_cast<std::uint8_t>((nibble & 15) << (4 * (i % 2)));
  }
  return SecretTextForm::kValue;
}

}  // namespace quorbel
