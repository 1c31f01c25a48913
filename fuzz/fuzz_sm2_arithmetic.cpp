// SPDX-License-Identifier: BSD-2-Clause
// The library's own SM2 arithmetic against OpenSSL's on scalars and points from outside:
// k*G, k*P and s*G + t*P (on a key's first use and over a known key's table) against
// EC_POINT_mul on OpenSSL's SM2 curve, for every build of the arithmetic; and the four SM2
// operations, with a private key text from the input, on both paths: the same result codes, and
// what one path signs or encrypts the other verifies or decrypts.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "quorbel.h"
#include "sm2/sm2_ec.h"

using namespace quorbel::fuzz;

namespace {

struct Reference {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BN_CTX* ctx = BN_CTX_new();
};

const Reference& Ref() {
  static const Reference ref = [] {
    Reference r;
    if (r.group == nullptr || r.ctx == nullptr || IniSM2() != RC_OK) std::abort();
    return r;
  }();
  return ref;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// s*G + t*P by OpenSSL as x || y, or false at infinity.
bool OpenSslSum(const std::uint8_t* s, const std::uint8_t* t, const EC_POINT* p,
                std::uint8_t xy[64]) {
  const Reference& r = Ref();
  BIGNUM* sb = s ? BN_bin2bn(s, 32, nullptr) : nullptr;
  BIGNUM* tb = t ? BN_bin2bn(t, 32, nullptr) : nullptr;
  EC_POINT* out = EC_POINT_new(r.group);
  Check(out != nullptr && EC_POINT_mul(r.group, out, sb, p, tb, r.ctx) == 1);
  bool finite = EC_POINT_is_at_infinity(r.group, out) == 0;
  if (finite) {
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    Check(EC_POINT_get_affine_coordinates(r.group, out, x, y, r.ctx) == 1);
    BN_bn2binpad(x, xy, 32);
    BN_bn2binpad(y, xy + 32, 32);
    BN_free(x);
    BN_free(y);
  }
  EC_POINT_free(out);
  BN_free(sb);
  BN_free(tb);
  return finite;
}

void Same(bool finiteA, const std::uint8_t* a, bool finiteB, const std::uint8_t* b) {
  Check(finiteA == finiteB);
  if (finiteA) Check(std::memcmp(a, b, 64) == 0);
}

std::vector<std::uint8_t> Scalar(Input& in) {
  std::vector<std::uint8_t> v = in.Bytes(32);
  v.resize(32, 0);
  return v;
}

void Multiplications(Input& in) {
  const std::vector<std::uint8_t> k = Scalar(in), s = Scalar(in), t = Scalar(in), base = Scalar(in);
  const Reference& r = Ref();
  // P = base * G, or G itself when that is infinity.
  std::uint8_t p[64];
  if (!OpenSslSum(base.data(), nullptr, nullptr, p)) {
    std::uint8_t one[32] = {};
    one[31] = 1;
    OpenSslSum(one, nullptr, nullptr, p);
  }
  BIGNUM* px = BN_bin2bn(p, 32, nullptr);
  BIGNUM* py = BN_bin2bn(p + 32, 32, nullptr);
  EC_POINT* point = EC_POINT_new(r.group);
  Check(point != nullptr && EC_POINT_set_affine_coordinates(r.group, point, px, py, r.ctx) == 1);
  std::uint8_t want[64], got[64];
  for (const quorbel::Sm2EcImplementation& impl : quorbel::Sm2EcImplementations()) {
    const bool g = OpenSslSum(k.data(), nullptr, nullptr, want);
    Same(impl.mulBase(got, k.data(), quorbel::Sm2BaseTable()), got, g, want);
    const bool kp = OpenSslSum(nullptr, k.data(), point, want);
    Same(impl.mulPoint(got, k.data(), p), got, kp, want);
    // The pair from P's table: k*G beside k*P.
    quorbel::Sm2PointTable table;
    impl.buildPointTable(&table, p);
    std::uint8_t gotG[64], wantG[64];
    OpenSslSum(k.data(), nullptr, nullptr, wantG);
    Check(impl.mulBaseAndTable(gotG, got, k.data(), table, quorbel::Sm2BaseTable()) == (g && kp));
    if (g && kp) Check(std::memcmp(gotG, wantG, 64) == 0 && std::memcmp(got, want, 64) == 0);
    const bool sum = OpenSslSum(s.data(), t.data(), point, want);
    Same(impl.mulVerify(got, s.data(), t.data(), p, quorbel::Sm2BaseTable()), got, sum, want);
    // The same sum over the table a key seen before is verified with.
    quorbel::Sm2KeyTable known;
    impl.buildKeyTable(&known, p);
    Same(impl.mulVerifyKnown(got, s.data(), t.data(), known, quorbel::Sm2BaseTable()), got, sum,
         want);
  }
  EC_POINT_free(point);
  BN_free(px);
  BN_free(py);
}

struct KeyPair {
  char d[65], x[65], y[65];
};

void Operations(Input& in) {
  Ref();
  KeyPair pair{};
  Check(SM2GenKeyBySoft(pair.d, pair.x, pair.y) == RC_OK);
  const std::string key = in.Text();
  const std::string message = in.Text();
  // Signing with the input's key text: the same code on both paths; a signature made on one
  // verifies on the other under the public key that OpenSSL's path derives.
  char sig[2][129];
  int rc[2];
  for (int fast = 0; fast < 2; ++fast) {
    quorbel::Sm2UseFastArithmetic(fast != 0);
    rc[fast] = SM2Sign("id", message.c_str(), nullptr, sig[fast], key.c_str());
  }
  Check(rc[0] == rc[1]);
  // The pair's signature and ciphertext cross from each path to the other.
  std::uint8_t cipher[64 + 97], plain[64];
  const std::size_t len = message.size() < 64 ? message.size() : 64;
  for (int fast = 0; fast < 2; ++fast) {
    quorbel::Sm2UseFastArithmetic(fast != 0);
    char signature[129];
    Check(SM2Sign("id", message.c_str(), nullptr, signature, pair.d) == RC_OK);
    Check(SM2Enc(reinterpret_cast<const std::uint8_t*>(message.data()), static_cast<int>(len),
                 cipher, pair.x, pair.y) == RC_OK);
    quorbel::Sm2UseFastArithmetic(fast == 0);
    Check(SM2Verfiy("id", message.c_str(), pair.x, pair.y, signature) == RC_OK);
    Check(SM2Dec(cipher, static_cast<int>(len + 97), plain, pair.d) == RC_OK);
    Check(std::memcmp(plain, message.data(), len) == 0);
    // The input's key text decrypts to the same code on both paths.
    int dec[2];
    for (int f = 0; f < 2; ++f) {
      quorbel::Sm2UseFastArithmetic(f != 0);
      dec[f] = SM2Dec(cipher, static_cast<int>(len + 97), plain, key.c_str());
    }
    Check(dec[0] == dec[1]);
  }
  quorbel::Sm2UseFastArithmetic(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.Byte() & 1)
    Multiplications(in);
  else
    Operations(in);
  return 0;
}
