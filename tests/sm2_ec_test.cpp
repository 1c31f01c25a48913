// SPDX-License-Identifier: BSD-2-Clause
// The library's own SM2 curve arithmetic against OpenSSL's (BN and EC on the named SM2
// curve), for every build this CPU runs: random values and every edge of the field, the
// scalars, the window digits and the point additions.
#include "sm2/sm2_ec.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sm2/sm2_curve.h"
#include "sm2_test_peer.h"
#include "support/hex.h"

namespace quorbel {
namespace {

using Value = std::vector<std::uint8_t>;  // 32 bytes big-endian

// Compares the library's SM2 arithmetic, one build at a time, with the same sums done by OpenSSL.
// Numbers travel as 32-byte big-endian values and points as x followed by y; helpers turn them
// into BIGNUMs for OpenSSL and into text for comparison. The Sm2Curve fixture selects a build by
// name in SetUp, and tests then reach it through Sm2Ec(). They go from field and scalar operations
// up to point multiples, tables, verification and signing, so the first failing layer points to
// the cause. Separate tests at the end cover the reading and writing of private key texts.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn FromValue(const Value& v) {
  return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
}
// Pads on the left, so 1 becomes 31 zero bytes and 01. A number of more than 256 bits makes
// BN_bn2binpad return -1 and fails the test.
Value ToValue(const BIGNUM* b) {
  Value v(32);
  EXPECT_EQ(BN_bn2binpad(b, v.data(), 32), 32);
  return v;
}
Value FromText(const char* hex) {
  // BN_hex2bn allocates the number when given a null pointer; the owner declared after it frees
  // it.
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  Bn owned(b);
  return ToValue(b);
}
std::string Text(const Value& v) {
  return quorbel::test::ToHex(v);
}

// The field prime p and the group order n, with n the smaller. Field operations work mod p,
// scalars and signatures mod n. Tests also tell the two apart by the address of these arrays.
constexpr char kP[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
constexpr char kN[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// m + delta (delta small, either sign) as a value; m + delta must stay below 2^256.
Value Plus(const char* m, long delta) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, m);
  Bn owned(b);
  // The word functions take unsigned amounts, so a negative delta becomes a subtraction: Plus(kN,
  // -1) ends in 4122.
  if (delta >= 0)
    BN_add_word(b, static_cast<BN_ULONG>(delta));
  else
    BN_sub_word(b, static_cast<BN_ULONG>(-delta));
  return ToValue(b);
}
Value Small(unsigned long v) {
  Bn b(BN_new());
  BN_set_word(b.get(), v);
  return ToValue(b.get());
}
// Not reduced, but a value at or above p or n turns up only about once in 2^32 draws; such inputs
// have to be listed by hand.
Value Random() {
  Value v(32);
  RAND_bytes(v.data(), 32);
  return v;
}
// j * 2^shift, reduced below 2^256.
Value Shifted(unsigned long j, int shift) {
  Bn b(BN_new());
  BN_set_word(b.get(), j);
  BN_lshift(b.get(), b.get(), shift);
  // Cuts off bits from 256 up: 3 * 2^255 becomes 2^255, and 64 * 2^250 becomes 0. For a number
  // that is already shorter the call reports failure and changes nothing, so its result is
  // ignored.
  BN_mask_bits(b.get(), 256);
  return ToValue(b.get());
}

// Field and scalar edges, reduced and unreduced (below 2^256).
std::vector<Value> Edges(const char* m) {
  // Zero, m and m + 1 exercise the reduction of inputs, the all-ones value is the largest
  // possible, and the powers of two sit at word ends or near the top. With the random values a
  // call gives 53, fresh random ones each time.
  std::vector<Value> out = {
      Small(0),
      Small(1),
      Small(2),
      Small(3),
      Plus(m, -1),
      Plus(m, -2),
      Plus(m, 0),
      Plus(m, 1),
      FromText("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
      Shifted(1, 255),
      Shifted(1, 224),
      Shifted(1, 64),
      Shifted(1, 63)};
  for (int i = 0; i < 40; ++i) out.push_back(Random());
  return out;
}

class Sm2Curve : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The choice of build is global, not part of the fixture; a name this CPU cannot run would
    // fail here rather than test another build unnoticed.
    ASSERT_TRUE(Sm2EcUse(GetParam().c_str()));
    group_.reset(EC_GROUP_new_by_curve_name(NID_sm2));
    ASSERT_TRUE(group_);
    ctx_.reset(BN_CTX_new());
  }
  // Ends the choice made in SetUp, which would otherwise outlast the test.
  void TearDown() override { Sm2EcUse(nullptr); }

  // These deleters let the OpenSSL objects be freed when an assertion leaves a test early.
  struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  };
  struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  };
  using Point = std::unique_ptr<EC_POINT, PointFree>;

  // s*G + t*P by OpenSSL, as x || y text, or "infinity".
  std::string Reference(const Value& s, const Value* t, const EC_POINT* p) {
    Point r(EC_POINT_new(group_.get()));
    // A null t leaves tb null, and with p null as well OpenSSL computes s * G alone.
    Bn sb = FromValue(s), tb = t ? FromValue(*t) : nullptr;
    EXPECT_TRUE(EC_POINT_mul(group_.get(), r.get(), sb.get(), p, tb.get(), ctx_.get()));
    return PointText(r.get());
  }
  std::string PointText(const EC_POINT* p) {
    // Infinity has no affine coordinates, so it must be caught before they are asked for.
    if (EC_POINT_is_at_infinity(group_.get(), p)) return "infinity";
    Bn x(BN_new()), y(BN_new());
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(group_.get(), p, x.get(), y.get(), ctx_.get()));
    return Text(ToValue(x.get())) + Text(ToValue(y.get()));
  }
  static std::string Ours(bool finite, const std::uint8_t xy[64]) {
    // When the library reports infinity, xy is not looked at.
    if (!finite) return "infinity";
    return Text(Value(xy, xy + 32)) + Text(Value(xy + 32, xy + 64));
  }
  // Gives the 64-byte form the library takes for a point; the point must not be infinity.
  Value Coordinates(const EC_POINT* p) {
    Bn x(BN_new()), y(BN_new());
    EXPECT_TRUE(EC_POINT_get_affine_coordinates(group_.get(), p, x.get(), y.get(), ctx_.get()));
    Value xy = ToValue(x.get()), yv = ToValue(y.get());
    xy.insert(xy.end(), yv.begin(), yv.end());
    return xy;
  }
  Point RandomPoint() {
    Point p(EC_POINT_new(group_.get()));
    Bn k = FromValue(Random());
    // Multiplying G by a random scalar gives a point that is on the curve and in the right group
    // without a search.
    EXPECT_TRUE(EC_POINT_mul(group_.get(), p.get(), k.get(), nullptr, nullptr, ctx_.get()));
    return p;
  }

  // Scalars for the multiplications: the ends of the range, runs, every digit of both window
  // widths in several rows and their negatives, random ones.
  std::vector<Value> Scalars() {
    // Scalars at or above n are included on purpose: n itself must give infinity and n + 1 must
    // give the point again.
    std::vector<Value> out = {
        Small(0),
        Small(1),
        Small(2),
        Small(3),
        Plus(kN, -1),
        Plus(kN, -2),
        Plus(kN, -3),
        Plus(kN, 0),
        Plus(kN, 1),
        FromText("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
        FromText("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF0000000000000000000000000000000"),
        FromText("8000000000000000000000000000000000000000000000000000000000000000"),
        FromText("00000000000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
        FromText("FFFFFFFFFFFFFFFF00000000000000000000000000000000FFFFFFFFFFFFFFFF"),
        FromText("7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F"),
        FromText("0101010101010101010101010101010101010101010101010101010101010101")};
    // Small digits alone, their negatives mod n, and the same digits moved to other rows. Near the
    // top some are cut: 16 * 2^252 is 2^256 and becomes 0, which adds further zero scalars.
    for (unsigned long j = 1; j <= 64; ++j) {
      out.push_back(Small(j));
      out.push_back(Plus(kN, -static_cast<long>(j)));
      for (int shift : {7, 35, 250, 252}) out.push_back(Shifted(j, shift));
    }
    // At shift 255 only the lowest bit survives, so odd j gives 2^255 and even j gives 0. The
    // whole list comes to 504 scalars.
    for (unsigned long j = 1; j <= 16; ++j)
      for (int shift : {5, 100, 250, 255}) out.push_back(Shifted(j, shift));
    for (int i = 0; i < 40; ++i) out.push_back(Random());
    return out;
  }

  std::unique_ptr<EC_GROUP, GroupFree> group_;
  std::unique_ptr<BN_CTX, CtxFree> ctx_;
};

// Every pair of edges is multiplied under each modulus, 53 * 53 products, and each left operand is
// also inverted. Results are compared as full 32-byte texts, so a right value left unreduced fails
// as well.
TEST_P(Sm2Curve, FieldAndScalarOperationsMatchBn) {
  for (const char* m : {kP, kN}) {
    // Compares addresses, which works because the loop runs over the two arrays themselves.
    const bool field = m == kP;
    const Bn mb = FromValue(FromText(m));
    const auto& ops = Sm2Ec();
    for (const Value& a : Edges(m)) {
      for (const Value& b : Edges(m)) {
        Value r(32);
        (field ? ops.fieldMul : ops.scalarMul)(r.data(), a.data(), b.data());
        Bn expected(BN_new());
        // OpenSSL reduces its operands, so the library has to accept values at or above the
        // modulus too.
        BN_mod_mul(expected.get(), FromValue(a).get(), FromValue(b).get(), mb.get(), ctx_.get());
        ASSERT_EQ(Text(r), Text(ToValue(expected.get()))) << m << " " << Text(a) << " " << Text(b);
      }
      Bn ab = FromValue(a);
      BN_nnmod(ab.get(), ab.get(), mb.get(), ctx_.get());
      // Zero has no inverse, and neither has m, which reduces to zero.
      if (BN_is_zero(ab.get())) continue;
      Value inv(32);
      (field ? ops.fieldInvert : ops.scalarInvert)(inv.data(), a.data());
      Bn expected(BN_mod_inverse(nullptr, ab.get(), mb.get(), ctx_.get()));
      ASSERT_EQ(Text(inv), Text(ToValue(expected.get()))) << m << " " << Text(a);
      // The variable-time inversion exists for the field only and must agree with the
      // constant-time one.
      if (field) {
        ops.fieldInvertVar(inv.data(), a.data());
        ASSERT_EQ(Text(inv), Text(ToValue(expected.get()))) << "variable time " << Text(a);
      }
    }
  }
}

// The variable-time inversion mod p takes a different number of steps for every value: many
// random ones, and ones with long runs of equal bits, against BN.
TEST_P(Sm2Curve, VariableTimeFieldInversionMatchesBn) {
  const Bn p = FromValue(FromText(kP));
  std::vector<Value> values;
  for (int i = 0; i < 2000; ++i) values.push_back(Random());
  // Steps of three give 86 positions, each with a single set bit and with a run of 32 ones; from
  // shift 225 on the run loses its top bits.
  for (int shift = 0; shift < 256; shift += 3) {
    values.push_back(Shifted(1, shift));
    values.push_back(Shifted(0xFFFFFFFFul, shift));
  }
  for (const Value& a : values) {
    Bn ab = FromValue(a);
    BN_nnmod(ab.get(), ab.get(), p.get(), ctx_.get());
    if (BN_is_zero(ab.get())) continue;
    Value inv(32);
    Sm2Ec().fieldInvertVar(inv.data(), a.data());
    Bn expected(BN_mod_inverse(nullptr, ab.get(), p.get(), ctx_.get()));
    ASSERT_EQ(Text(inv), Text(ToValue(expected.get()))) << Text(a);
  }
}

TEST_P(Sm2Curve, FieldSquaresMatchBn) {
  const Bn mb = FromValue(FromText(kP));
  for (const Value& a : Edges(kP)) {
    Value r(32);
    // Squaring has an entry of its own, so it is checked apart from multiplication.
    Sm2Ec().fieldSqr(r.data(), a.data());
    Bn expected(BN_new());
    BN_mod_sqr(expected.get(), FromValue(a).get(), mb.get(), ctx_.get());
    ASSERT_EQ(Text(r), Text(ToValue(expected.get()))) << Text(a);
  }
}

TEST_P(Sm2Curve, BaseMultiplesMatchOpenSsl) {
  const auto& table = Sm2BaseTable();
  for (const Value& k : Scalars()) {
    std::uint8_t xy[64];
    // The return value says whether the result is finite; scalars 0 and n must give false, which
    // Ours turns into the same word the reference uses.
    const bool finite = Sm2Ec().mulBase(xy, k.data(), table);
    ASSERT_EQ(Ours(finite, xy), Reference(k, nullptr, nullptr)) << Text(k);
  }
}

TEST_P(Sm2Curve, PointMultiplesMatchOpenSsl) {
  const EC_POINT* g = EC_GROUP_get0_generator(group_.get());
  Point random = RandomPoint();
  // G is tried next to a random point; the cast gives both list entries one type.
  for (const EC_POINT* p : {g, static_cast<const EC_POINT*>(random.get())}) {
    const Value pxy = Coordinates(p);
    for (const Value& k : Scalars()) {
      std::uint8_t xy[64];
      const bool finite = Sm2Ec().mulPoint(xy, k.data(), pxy.data());
      // With s zero, the reference is k * P alone.
      ASSERT_EQ(Ours(finite, xy), Reference(Small(0), &k, p)) << Text(k);
    }
  }
}

// The pair encryption takes: k*G and k*P with one inversion between them.
TEST_P(Sm2Curve, BaseAndPointMultiplesTogetherMatchOpenSsl) {
  Point random = RandomPoint();
  const Value pxy = Coordinates(random.get());
  for (const Value& k : Scalars()) {
    std::uint8_t kg[64], kp[64];
    // One flag covers both results, so the coordinates below are examined only when neither is
    // infinity. As P has order n, both are infinite for the same scalars, the multiples of n.
    const bool finite = Sm2Ec().mulBaseAndPoint(kg, kp, k.data(), pxy.data(), Sm2BaseTable());
    const std::string g = Reference(k, nullptr, nullptr), p = Reference(Small(0), &k, random.get());
    EXPECT_EQ(finite, g != "infinity" && p != "infinity") << Text(k);
    if (finite) {
      EXPECT_EQ(Ours(true, kg), g) << Text(k);
      EXPECT_EQ(Ours(true, kp), p) << Text(k);
    }
  }
}

// The same pair from P's table, for both P, for the scalars above and for scalars whose
// additions from the table meet a cancellation or a doubling (near n, found by search), which
// the table's incomplete additions hand back to the single-point multiplication.
TEST_P(Sm2Curve, BaseAndTableMultiplesMatchOpenSsl) {
  const EC_POINT* g = EC_GROUP_get0_generator(group_.get());
  Point random = RandomPoint();
  // The list is copied so that the special scalars reach this test alone. The first of them is n -
  // 2^131.
  std::vector<Value> scalars = Scalars();
  for (const char* exceptional :
       {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFF77203DF6B21C6052B53BBF40939D54123",
        "FFFFFFFEFFFFFF8FFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
        "FFFFFFFEFFFFFF87FFFFFFFFFFFFFFC37203DF6B21C6055353BBF40939D54123",
        "FFFFFFFEFFFFFF9FFFFFFFFFFFFFFFC37203DF6B21C6055353BBF40939D54123"})
    scalars.push_back(FromText(exceptional));
  for (const EC_POINT* p : {g, static_cast<const EC_POINT*>(random.get())}) {
    const Value pxy = Coordinates(p);
    Sm2PointTable table;
    // Built once for each point and then used for every scalar, so a multiplication that changed
    // its table would spoil later results.
    Sm2Ec().buildPointTable(&table, pxy.data());
    for (const Value& k : scalars) {
      std::uint8_t kg[64], kp[64];
      const bool finite = Sm2Ec().mulBaseAndTable(kg, kp, k.data(), table, Sm2BaseTable());
      const std::string kgText = Reference(k, nullptr, nullptr);
      const std::string kpText = Reference(Small(0), &k, p);
      EXPECT_EQ(finite, kgText != "infinity" && kpText != "infinity") << Text(k);
      if (finite) {
        EXPECT_EQ(Ours(true, kg), kgText) << Text(k);
        EXPECT_EQ(Ours(true, kp), kpText) << Text(k);
      }
    }
  }
}

TEST_P(Sm2Curve, VerificationSumsMatchOpenSsl) {
  const auto& table = Sm2BaseTable();
  const EC_POINT* g = EC_GROUP_get0_generator(group_.get());
  Point random = RandomPoint();
  const Value gxy = Coordinates(g), rxy = Coordinates(random.get());
  struct Case {
    Value s, t;
    // Points at one of the two coordinate values above; the address later tells which point and
    // which key table belong to the case.
    const Value* p;
  };
  // Sums that break plain addition: 0 and 0 give infinity, 5G + 5G is a doubling, and 5G + (n -
  // 5)G cancels. (n - 1)G + G also cancels, and (n - 1)G twice is a doubling again.
  std::vector<Case> cases = {
      {Small(0), Small(0), &rxy},     {Small(0), Small(1), &rxy},
      {Small(1), Small(0), &rxy},     {Small(5), Small(5), &gxy},  // a doubling
      {Small(5), Plus(kN, -5), &gxy},                              // P + (-P)
      {Plus(kN, -1), Small(1), &gxy}, {Plus(kN, -1), Plus(kN, -1), &gxy},
      {Plus(kN, -2), Small(1), &gxy},
  };
  for (int i = 0; i < 30; ++i) cases.push_back({Random(), Random(), &rxy});
  // With a random P these small and negative scalars do not cancel, so the short digits are tested
  // in an ordinary sum.
  for (unsigned long j = 1; j <= 16; ++j) cases.push_back({Small(j), Plus(kN, -long(j)), &rxy});
  // Around the parts a key seen before splits t into (64 bits) and s into (63 bits), and the
  // widest digits: runs of ones that carry across a part's end.
  const Value ones = FromText("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  // The shifts lie on or beside multiples of 63 and 64. At 58 the twelve ones of 0xFFF fill bits
  // 58 to 69 and so cross both borders.
  for (int shift : {0, 52, 58, 63, 64, 126, 128, 189, 192, 244, 252}) {
    cases.push_back({Shifted(0xFFF, shift), Shifted(0x7FF, shift), &rxy});
    cases.push_back({Shifted(1, shift), Shifted(1, shift), &gxy});
    cases.push_back({ones, Shifted(0xFFFFFFFFul, shift), &rxy});
  }
  cases.push_back({ones, ones, &rxy});
  // Entry 0 belongs to G and entry 1 to the random point; both must be built before the loop picks
  // one by address.
  Sm2KeyTable keys[2];
  Sm2Ec().buildKeyTable(&keys[0], gxy.data());
  Sm2Ec().buildKeyTable(&keys[1], rxy.data());
  for (const Case& c : cases) {
    const EC_POINT* p = c.p == &gxy ? g : random.get();
    const std::string expected = Reference(c.s, &c.t, p);
    std::uint8_t xy[64];
    // Checked first without a table, then again with the key's table. Both go against the same
    // reference, so the two routes must also agree with each other.
    const bool finite = Sm2Ec().mulVerify(xy, c.s.data(), c.t.data(), c.p->data(), table);
    ASSERT_EQ(Ours(finite, xy), expected) << Text(c.s) << " " << Text(c.t);
    const Sm2KeyTable& key = keys[c.p == &gxy ? 0 : 1];
    const bool known = Sm2Ec().mulVerifyKnown(xy, c.s.data(), c.t.data(), key, table);
    ASSERT_EQ(Ours(known, xy), expected) << "known key " << Text(c.s) << " " << Text(c.t);
  }
}

// The table of a key holds the odd multiples of P, 2^64 P, 2^128 P and 2^192 P: read back
// through the sum for P = G, against multiples of G that OpenSSL gave.
TEST_P(Sm2Curve, KeyTableOfGGivesKnownMultiples) {
  const Value gxy = Coordinates(EC_GROUP_get0_generator(group_.get()));
  Sm2KeyTable key;
  Sm2Ec().buildKeyTable(&key, gxy.data());
  struct Known {
    const char* t;
    const char* xy;
  };
  const Known known[] = {
      {"0000000000000000000000000000000000000000000000010000000000000000",  // 2^64
       "95AFBD1155C1DA54BA220B99DF9F9A14673891D791CAA486E18BD546B5824517"
       "E8A6D82C517388C22EEE750F4053017CC3C7D1898A53F20D8E4450EB334ACDCB"},
      {"0000000000000000000000000000000300000000000000000000000000000000",  // 3 2^128
       "E513884525AC1B737207CBADDACC4994B4301DC813FF5F1AACD67B0589D2FD34"
       "47D72BA44B125CBF4E3037E8148B62949B436BA07D628807696EC6CA650D930E"},
      {"000000000000001F000000000000000000000000000000000000000000000000",  // 31 2^192
       "18319970F67C715E9694F16073FC54A06D89DE8AC4065DE3EC46F227E51D0264"
       "9F81041C6754EAED1823F8168E5FBA40BE3ABF39D79435143C30E74AA69E1D76"},
  };
  for (const Known& k : known) {
    const Value t = FromText(k.t);
    std::uint8_t xy[64];
    // With s zero only the key's part of the sum is left, so each known multiple comes from the
    // table of P and from nothing else.
    ASSERT_TRUE(Sm2Ec().mulVerifyKnown(xy, Small(0).data(), t.data(), key, Sm2BaseTable()));
    EXPECT_EQ(Ours(true, xy), k.xy) << k.t;
    // The same multiple as s: the odd multiples of G and the comb rows.
    ASSERT_TRUE(Sm2Ec().mulVerify(xy, t.data(), Small(0).data(), gxy.data(), Sm2BaseTable()));
    EXPECT_EQ(Ours(true, xy), k.xy) << k.t;
  }
}

// A table entry (x then y, Montgomery form, four 64-bit limbs each, lowest first) against
// the point k*P that OpenSSL computes, converted to that form with OpenSSL's numbers.
::testing::AssertionResult EntryIs(const std::uint64_t entry[8], const EC_GROUP* group,
                                   const EC_POINT* p, const BIGNUM* k, BN_CTX* ctx) {
  EC_POINT* q = EC_POINT_new(group);
  Bn x(BN_new()), y(BN_new()), prime(BN_new());
  EC_POINT_mul(group, q, nullptr, p, k, ctx);
  EC_POINT_get_affine_coordinates(group, q, x.get(), y.get(), ctx);
  EC_GROUP_get_curve(group, prime.get(), nullptr, nullptr, ctx);
  EC_POINT_free(q);
  BIGNUM* coordinates[2] = {x.get(), y.get()};
  for (int c = 0; c < 2; ++c) {
    BN_lshift(coordinates[c], coordinates[c], 256);
    BN_nnmod(coordinates[c], coordinates[c], prime.get(), ctx);
    std::uint8_t bytes[32];
    BN_bn2binpad(coordinates[c], bytes, 32);
    for (int limb = 0; limb < 4; ++limb) {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[8 * (3 - limb) + i];
      if (entry[4 * c + limb] != v) return ::testing::AssertionFailure() << "limb " << limb;
    }
  }
  return ::testing::AssertionSuccess();
}

// Every entry of a verification key table against OpenSSL: (2j + 1) 2^(64 i) P.
TEST_P(Sm2Curve, TheKeyTableIsTheSameForEveryBuild) {
  Point random = RandomPoint();
  const Value pxy = Coordinates(random.get());
  Sm2KeyTable table;
  Sm2Ec().buildKeyTable(&table, pxy.data());
  Bn k(BN_new());
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 16; ++j) {
      BN_set_word(k.get(), 2 * j + 1);
      BN_lshift(k.get(), k.get(), 64 * i);
      EXPECT_TRUE(EntryIs(table.entries[i][j], group_.get(), random.get(), k.get(), ctx_.get()))
          << i << " " << j;
    }
  }
}

// The verification's last step against OpenSSL's sum: r = (e + x) mod n matches, r + 1 and
// r - 1 do not, for random sums and for a sum whose x lies between n and p.
TEST_P(Sm2Curve, VerificationStepMatchesOpenSsl) {
  // Each case is tried with the plain key and with its table, three times over: the right r must
  // match, and r + 1 and r - 1 must not. Testing the neighbours rules out a check that accepts too
  // much.
  const auto& table = Sm2BaseTable();
  const Bn n = FromValue(FromText(kN));
  struct Case {
    Value s, t, e;
    // Owning a point makes the case movable but not copyable, hence the std::move further down.
    Point p;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 20; ++i) cases.push_back({Random(), Random(), Random(), RandomPoint()});
  // x = n + j for the first j that gives a point; P = X - s G, so that s G + 1 P = X.
  {
    Point x(EC_POINT_new(group_.get()));
    Bn xn = FromValue(FromText(kN));
    // Not every x belongs to a point, so candidates from n upward are tried. Each failure leaves
    // an entry in OpenSSL's error queue, which is cleared before the next try.
    while (!EC_POINT_set_compressed_coordinates(group_.get(), x.get(), xn.get(), 0, ctx_.get())) {
      ERR_clear_error();
      BN_add_word(xn.get(), 1);
    }
    // Since x = n + j, x mod n is only j. A check that compares x itself with r - e would then
    // reject a valid signature, so the larger candidate has to be tried as well.
    const Value s = Random();
    Point sg(EC_POINT_new(group_.get()));
    ASSERT_TRUE(
        EC_POINT_mul(group_.get(), sg.get(), FromValue(s).get(), nullptr, nullptr, ctx_.get()));
    // Adding the negated s * G to X gives P, and with t = 1 the verified sum is X again.
    ASSERT_TRUE(EC_POINT_invert(group_.get(), sg.get(), ctx_.get()));
    Point p(EC_POINT_new(group_.get()));
    ASSERT_TRUE(EC_POINT_add(group_.get(), p.get(), x.get(), sg.get(), ctx_.get()));
    cases.push_back({s, Small(1), Random(), std::move(p)});
  }
  for (const Case& c : cases) {
    Point sum(EC_POINT_new(group_.get()));
    ASSERT_TRUE(EC_POINT_mul(group_.get(), sum.get(), FromValue(c.s).get(), c.p.get(),
                             FromValue(c.t).get(), ctx_.get()));
    Bn x(BN_new()), r(BN_new()), e = FromValue(c.e);
    ASSERT_TRUE(
        EC_POINT_get_affine_coordinates(group_.get(), sum.get(), x.get(), nullptr, ctx_.get()));
    // The BN side works with e reduced mod n, while the library is given the digest as it stands.
    BN_nnmod(e.get(), e.get(), n.get(), ctx_.get());
    BN_mod_add(r.get(), e.get(), x.get(), n.get(), ctx_.get());
    const Value pxy = Coordinates(c.p.get());
    Sm2KeyTable key;
    Sm2Ec().buildKeyTable(&key, pxy.data());
    const Value good = ToValue(r.get());
    EXPECT_TRUE(
        Sm2Ec().verifyMatches(good.data(), c.e.data(), c.s.data(), c.t.data(), pxy.data(), table))
        << Text(c.s) << " " << Text(c.t) << " " << Text(c.e);
    EXPECT_TRUE(
        Sm2Ec().verifyMatchesKnown(good.data(), c.e.data(), c.s.data(), c.t.data(), key, table))
        << "known key " << Text(c.s) << " " << Text(c.t) << " " << Text(c.e);
    for (long delta : {1L, -1L}) {
      Bn other(BN_dup(r.get()));
      if (delta > 0)
        BN_add_word(other.get(), 1);
      else
        BN_sub_word(other.get(), 1);
      // Brings the neighbours back into range: n becomes 0, and -1 becomes n - 1.
      BN_nnmod(other.get(), other.get(), n.get(), ctx_.get());
      const Value bad = ToValue(other.get());
      EXPECT_FALSE(
          Sm2Ec().verifyMatches(bad.data(), c.e.data(), c.s.data(), c.t.data(), pxy.data(), table))
          << Text(c.s) << " " << Text(c.t) << " " << Text(c.e) << " " << delta;
      EXPECT_FALSE(
          Sm2Ec().verifyMatchesKnown(bad.data(), c.e.data(), c.s.data(), c.t.data(), key, table))
          << "known key " << Text(c.s) << " " << Text(c.t) << " " << Text(c.e) << " " << delta;
    }
  }
}

TEST_P(Sm2Curve, CurveEquation) {
  Point p = RandomPoint();
  Value xy = Coordinates(p.get());
  EXPECT_TRUE(Sm2Ec().onCurve(xy.data()));
  // For a given x only y and p - y are on the curve, so a change in the last bit of y leaves it.
  xy[63] ^= 1;
  EXPECT_FALSE(Sm2Ec().onCurve(xy.data()));
  // The point (0, 0) fails because the curve's constant term is not zero.
  const Value zero(64, 0);
  EXPECT_FALSE(Sm2Ec().onCurve(zero.data()));
}

// The signing equation against the same equation in BN: r = e + x(kG), s = (1+d)^-1 (k - rd).
TEST_P(Sm2Curve, SigningEquationMatchesBn) {
  const Bn n = FromValue(FromText(kN));
  // n - 1 is left out because 1 + d would be zero mod n and have no inverse; n - 2 is the largest
  // key that works and makes 1 + d equal to n - 1.
  std::vector<Value> keys = {Small(1), Small(2), Plus(kN, -2), Plus(kN, -3)};
  for (int i = 0; i < 10; ++i) keys.push_back(Random());
  for (const Value& d : keys) {
    // Digests at and above n as well: e is reduced before it is added.
    const std::vector<Value> digests = {
        Random(), FromText("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
        Plus(kN, 0), Plus(kN, 1)};
    int round = 0;
    for (const Value& k : {Small(1), Plus(kN, -1), Random(), Random()}) {
      // Scalars and digests advance together, so k = 1 meets a random digest, k = n - 1 the
      // all-ones one, and the two random k meet n and n + 1.
      const Value& e = digests[round++ % digests.size()];
      Bn db = FromValue(d), kb = FromValue(k), eb = FromValue(e);
      // A random key may lie above n, so it is reduced first, and the reduced value is what the
      // library receives.
      BN_nnmod(db.get(), db.get(), n.get(), ctx_.get());
      Point kg(EC_POINT_new(group_.get()));
      EC_POINT_mul(group_.get(), kg.get(), kb.get(), nullptr, nullptr, ctx_.get());
      Bn x1(BN_new()), r(BN_new()), s(BN_new()), u(BN_new()), t(BN_new());
      EC_POINT_get_affine_coordinates(group_.get(), kg.get(), x1.get(), nullptr, ctx_.get());
      BN_mod_add(r.get(), eb.get(), x1.get(), n.get(), ctx_.get());
      // One is added for the inverse and taken away again at once, as r * d and the library call
      // need d itself.
      BN_add_word(db.get(), 1);
      BN_mod_inverse(u.get(), db.get(), n.get(), ctx_.get());
      BN_sub_word(db.get(), 1);
      // t goes from r * d to k - r * d; multiplied by the inverse in u it gives s.
      BN_mod_mul(t.get(), r.get(), db.get(), n.get(), ctx_.get());
      BN_mod_sub(t.get(), kb.get(), t.get(), n.get(), ctx_.get());
      BN_mod_mul(s.get(), t.get(), u.get(), n.get(), ctx_.get());
      Value dv = ToValue(db.get());
      std::uint8_t ro[32], so[32];
      const bool ok = Sm2Ec().sign(ro, so, dv.data(), k.data(), e.data(), Sm2BaseTable());
      Bn rk(BN_new());
      BN_mod_add(rk.get(), r.get(), kb.get(), n.get(), ctx_.get());
      // Signing must report failure when r is 0, when r + k is a multiple of n, or when s is 0; a
      // signer then has to draw another k.
      EXPECT_EQ(ok, !BN_is_zero(r.get()) && !BN_is_zero(rk.get()) && !BN_is_zero(s.get()));
      EXPECT_EQ(Text(Value(ro, ro + 32)), Text(ToValue(r.get())));
      EXPECT_EQ(Text(Value(so, so + 32)), Text(ToValue(s.get()))) << Text(d) << " " << Text(k);
    }
  }
}

// The table made at build time (by the build host's portable arithmetic) against this
// build's construction at run time, and entries of both rows against OpenSSL.
TEST_P(Sm2Curve, TheTableIsTheSameForEveryBuild) {
  auto built = std::make_unique<Sm2CombTable>();
  Sm2Ec().buildTable(built.get());
  EXPECT_EQ(std::memcmp(built.get(), &kSm2BuiltBaseTable, sizeof *built), 0);
  const EC_POINT* g = EC_GROUP_get0_generator(group_.get());
  Bn k(BN_new());
  for (int i = 0; i < 37; i += 4) {
    for (int j = i % 7; j < 64; j += 9) {
      BN_set_word(k.get(), j + 1);
      BN_lshift(k.get(), k.get(), 7 * i);
      EXPECT_TRUE(EntryIs(kSm2BuiltBaseTable.entries[i][j], group_.get(), g, k.get(), ctx_.get()))
          << i << " " << j;
    }
  }
  for (int j = 0; j < 1024; j += 37) {
    BN_set_word(k.get(), 2 * j + 1);
    EXPECT_TRUE(EntryIs(kSm2BuiltBaseTable.odd[j], group_.get(), g, k.get(), ctx_.get())) << j;
  }
}

// Takes the names from the library's own list, so a build added there is tested without a change
// here.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& i : Sm2EcImplementations()) names.push_back(i.name);
  return names;
}
// The build name becomes the end of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Builds, Sm2Curve, testing::ValuesIn(Names()),
                         [](const auto& info) { return info.param; });

// Private key texts as BN_hex2bn reads them, of any length and sign: the class the result
// codes tell apart, and the key itself for 1..n-1.
TEST(Sm2SecretText, ReadsAsBnHex2bn) {
  const std::string n = kSm2N;
  const std::string texts[] = {"1",
                               "0",
                               "a",
                               "F",
                               "00000000000000000000000000000000000000000000000000000000000000FF",
                               n,
                               "abcdefABCDEF0123456789",
                               "12G45",
                               "12 34",
                               "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                               test::Cat("00", n),
                               std::string(200, '0') + "7",
                               test::Cat("0", test::NPlus(-1)),
                               test::Cat("1", n),
                               "2" + std::string(64, '0'),
                               "-1",
                               "-0",
                               test::Cat("-", n),
                               test::Cat("-", std::string(70, '0')),
                               test::Cat("-00", test::NPlus(5)),
                               n + n,
                               "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                               std::string(129, 'f')};
  BIGNUM* order = nullptr;
  ASSERT_GT(BN_hex2bn(&order, kSm2N), 0);
  Bn ownedOrder(order);
  BN_CTX* ctx = BN_CTX_new();
  for (const std::string& text : texts) {
    BIGNUM* b = nullptr;
    ASSERT_GT(BN_hex2bn(&b, text.c_str()), 0) << text;
    Bn owned(b), reduced(BN_new());
    ASSERT_TRUE(BN_nnmod(reduced.get(), b, order, ctx));
    const SecretKeyText expected = BN_is_zero(reduced.get()) ? SecretKeyText::kMultipleOfN
                                   : BN_is_negative(b) || BN_cmp(b, order) >= 0
                                       ? SecretKeyText::kOutside
                                       : SecretKeyText::kKey;
    std::uint8_t value[32];
    ASSERT_EQ(ReadSecretKey(text.c_str(), value), expected) << text;
    if (expected == SecretKeyText::kKey) {
      EXPECT_EQ(Text(Value(value, value + 32)), Text(ToValue(b))) << text;
    }
  }
  BN_CTX_free(ctx);
  std::uint8_t value[32];
  for (const char* text : {"", "x", " 1", "G", "-", "--1", "- 1"})
    EXPECT_EQ(ReadSecretKey(text, value), SecretKeyText::kUnreadable) << text;
  EXPECT_EQ(ReadSecretKey(nullptr, value), SecretKeyText::kUnreadable);
}

TEST(Sm2SecretText, WritesEveryDigitInUpperCase) {
  // The runs cover bytes 00 to 1F, 70 to 8F and E0 to FF: every low digit, with high digits on
  // both sides of the step from 9 to A across the set.
  for (int start : {0, 0x70, 0xE0}) {
    Value v(32);
    for (int i = 0; i < 32; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    // Room for 64 digits, the NUL and one guard byte that must keep its 'z'. Because of the fill,
    // a missing NUL would make the text too long and fail the comparison.
    char out[66];
    std::memset(out, 'z', sizeof out);
    FormatSecretHex(out, v.data());
    EXPECT_EQ(std::string(out), Text(v));
    EXPECT_EQ(out[65], 'z');
  }
}

}  // namespace
}  // namespace quorbel
