// SPDX-License-Identifier: BSD-2-Clause
// The byte-level entry points over sm2_ec_impl.h, one copy per instruction set; each source
// that includes this names its implementation with QUORBEL_SM2_EC_NAME.
#pragma once

#include "sm2/ct_check.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_ec_impl.h"

namespace quorbel {
namespace {

// Every number from outside enters through here. Both moduli exceed 2^255, so 32 bytes always hold
// less than 2 M and a single conditional subtraction brings them below M: the bytes of M + 5 load
// as 5, those of M as 0. Only then is the value turned into Montgomery form, which the
// multiplications work in.
void LoadMont(Fe* r, const std::uint8_t in[32], const Modulus& M) {
  FeLoad(r, in);
  ReduceOnce(r, *r, M);
  ToMont(r, *r, M);
}
void StoreMont(std::uint8_t out[32], const Fe& a, const Modulus& M) {
  Fe plain;
  FromMont(&plain, a, M);
  FeStore(out, plain);
}

// The operands are loaded before r is written, so r may be the same buffer as a or b.
void OpFieldMul(std::uint8_t r[32], const std::uint8_t a[32], const std::uint8_t b[32]) {
  Fe x, y;
  LoadMont(&x, a, kP);
  LoadMont(&y, b, kP);
  FMul(&x, x, y);
  StoreMont(r, x, kP);
}
void OpFieldSqr(std::uint8_t r[32], const std::uint8_t a[32]) {
  Fe x;
  LoadMont(&x, a, kP);
  FSqr(&x, x);
  StoreMont(r, x, kP);
}
void OpFieldInvert(std::uint8_t r[32], const std::uint8_t a[32]) {
  Fe x;
  LoadMont(&x, a, kP);
  FieldInvert(&x, x);
  StoreMont(r, x, kP);
}
void OpFieldInvertVar(std::uint8_t r[32], const std::uint8_t a[32]) {
  Fe x;
  LoadMont(&x, a, kP);
  FieldInvertVar(&x, x);
  StoreMont(r, x, kP);
}
// Works modulo the group order n, not the field prime p, so it needs the general MontMul with kN
// in place of FMul.
void OpScalarMul(std::uint8_t r[32], const std::uint8_t a[32], const std::uint8_t b[32]) {
  Fe x, y;
  LoadMont(&x, a, kN);
  LoadMont(&y, b, kN);
  MontMul(&x, x, y, kN);
  StoreMont(r, x, kN);
}
void OpScalarInvert(std::uint8_t r[32], const std::uint8_t a[32]) {
  Fe x;
  LoadMont(&x, a, kN);
  ScalarInvert(&x, x);
  StoreMont(r, x, kN);
}

const CombRow* Rows(const Sm2CombTable& table) {
  return table.entries;
}

// Affine x || y of P, or false at infinity.
bool StorePoint(std::uint8_t xy[64], const Jacobian& p) {
  Affine a;
  // The coordinates are written even at infinity, where they mean nothing; the returned flag has
  // to be checked before xy is used.
  const u64 infinity = ToAffine(&a, p);
  StoreMont(xy, a.x, kP);
  StoreMont(xy + 32, a.y, kP);
  return infinity == 0;
}

// Converts the coordinates and checks nothing: a coordinate equal to p loads as 0, and membership
// of the curve is a separate question put to OpOnCurve.
void LoadPoint(Affine* a, const std::uint8_t xy[64]) {
  LoadMont(&a->x, xy, kP);
  LoadMont(&a->y, xy + 32, kP);
}

bool OpMulBase(std::uint8_t xy[64], const std::uint8_t k[32], const Sm2CombTable& table) {
  Fe scalar;
  FeLoad(&scalar, k);
  // One subtraction is enough for any 32-byte k because n is above 2^255. k = n becomes 0, whose
  // product is infinity, so the call returns false.
  ReduceOnce(&scalar, scalar, kN);
  Jacobian r;
  MulBaseCt(&r, scalar, Rows(table));
  const bool finite = StorePoint(xy, r);
  // The flag is derived from the secret k, so it is marked public before a caller branches on it.
  QUORBEL_PUBLIC(&finite, sizeof finite);
  return finite;
}

bool OpMulPoint(std::uint8_t xy[64], const std::uint8_t k[32], const std::uint8_t p[64]) {
  Fe scalar;
  FeLoad(&scalar, k);
  ReduceOnce(&scalar, scalar, kN);
  Affine point;
  LoadPoint(&point, p);
  Jacobian r;
  MulPointCt(&r, scalar, point);
  const bool finite = StorePoint(xy, r);
  QUORBEL_PUBLIC(&finite, sizeof finite);
  return finite;
}

// Both points' affine forms with one inversion (Montgomery's trick: 1 / (za zb) gives both);
// false when either is infinity.
bool StorePoints(std::uint8_t xyA[64], std::uint8_t xyB[64], const Jacobian& a, const Jacobian& b) {
  Fe zz, inv, ia, ib;
  FMul(&zz, a.z, b.z);
  FieldInvert(&inv, zz);
  // inv is 1 / (za zb), so multiplying by zb leaves 1 / za, and multiplying by za leaves 1 / zb.
  FMul(&ia, inv, b.z);
  FMul(&ib, inv, a.z);
  // Modulo a prime the product is zero exactly when one factor is, so one test covers both points.
  // A zero product has no inverse, so on false neither output is usable, not even that of the
  // finite point.
  bool finite = IsZero(zz) == 0;
  QUORBEL_PUBLIC(&finite, sizeof finite);
  const Jacobian* points[2] = {&a, &b};
  const Fe* inverses[2] = {&ia, &ib};
  std::uint8_t* outs[2] = {xyA, xyB};
  for (int i = 0; i < 2; ++i) {
    Fe i2, i3, x, y;
    // Jacobian coordinates stand for x = X / Z^2 and y = Y / Z^3, hence the square and the cube of
    // the inverse.
    FSqr(&i2, *inverses[i]);
    FMul(&i3, i2, *inverses[i]);
    FMul(&x, points[i]->x, i2);
    FMul(&y, points[i]->y, i3);
    StoreMont(outs[i], x, kP);
    StoreMont(outs[i] + 32, y, kP);
  }
  return finite;
}

bool OpMulBaseAndPoint(std::uint8_t kg[64], std::uint8_t kp[64], const std::uint8_t k[32],
                       const std::uint8_t p[64], const Sm2CombTable& table) {
  Fe scalar;
  FeLoad(&scalar, k);
  ReduceOnce(&scalar, scalar, kN);
  Affine point;
  LoadPoint(&point, p);
  Jacobian a, b;
  MulBaseCt(&a, scalar, Rows(table));
  MulPointCt(&b, scalar, point);
  return StorePoints(kg, kp, a, b);
}

void OpBuildPointTable(Sm2PointTable* table, const std::uint8_t p[64]) {
  Affine point;
  LoadPoint(&point, p);
  BuildSplitTable(table->entries, point);
}

bool OpMulBaseAndTable(std::uint8_t kg[64], std::uint8_t kp[64], const std::uint8_t k[32],
                       const Sm2PointTable& pointTable, const Sm2CombTable& table) {
  Fe scalar;
  FeLoad(&scalar, k);
  ReduceOnce(&scalar, scalar, kN);
  Jacobian a, b;
  MulBaseCt(&a, scalar, Rows(table));
  u64 exceptional;
  // The split multiplication reports through exceptional when its result in b can't be relied on;
  // b is then computed again below.
  MulSplitCt(&b, &exceptional, scalar, pointTable.entries);
  // Which k meet an exception is a property of k alone, and no random k ever does: the
  // branch tells nothing about k in practice. Row 0's first entry is P itself.
  QUORBEL_PUBLIC(&exceptional, sizeof exceptional);
  if (exceptional != 0) {
    const u64* e = pointTable.entries[0][0];
    // The table words are already in Montgomery form, x in the first four and y in the next, so
    // they are copied directly and not passed through LoadMont.
    const Affine point = {{{e[0], e[1], e[2], e[3]}}, {{e[4], e[5], e[6], e[7]}}};
    MulPointCt(&b, scalar, point);
  }
  return StorePoints(kg, kp, a, b);
}

// Computes s G + t P. Unlike k in OpMulBase, s and t are passed on as loaded, with no reduction
// mod n. A verification has only public inputs, so no result is marked public here.
bool OpMulVerify(std::uint8_t xy[64], const std::uint8_t s[32], const std::uint8_t t[32],
                 const std::uint8_t p[64], const Sm2CombTable& table) {
  Fe sv, tv;
  FeLoad(&sv, s);
  FeLoad(&tv, t);
  Affine point;
  LoadPoint(&point, p);
  Jacobian r;
  MulVerifyVar(&r, sv, tv, point, table.odd);
  return StorePoint(xy, r);
}

const KnownKeyRows& KeyRows(const Sm2KeyTable& key) {
  return key.entries;  // the same shape: four rows of kKnownOdd entries
}

// The work on the multiples of P is done once here; OpMulVerifyKnown and OpVerifyMatchesKnown then
// take this table in place of the point's bytes.
void OpBuildKeyTable(Sm2KeyTable* key, const std::uint8_t p[64]) {
  Affine point;
  LoadPoint(&point, p);
  BuildKnownKeyVar(&key->entries, point);
}

bool OpMulVerifyKnown(std::uint8_t xy[64], const std::uint8_t s[32], const std::uint8_t t[32],
                      const Sm2KeyTable& key, const Sm2CombTable& table) {
  Fe sv, tv;
  FeLoad(&sv, s);
  FeLoad(&tv, t);
  Jacobian r;
  // Here the multiples of G come from the comb rows, where OpMulVerify uses table.odd.
  MulVerifyKnownVar(&r, sv, tv, KeyRows(key), Rows(table));
  return StorePoint(xy, r);
}

// x = X / Z^2 is below p, so x mod n = c = (r - e) mod n means x = c, or x = c + n when that
// is below p: each compared as c Z^2 = X, with no inversion.
bool SumMatches(const Jacobian& sum, const std::uint8_t r[32], const std::uint8_t e[32]) {
  // Infinity has no x. With Z = 0 the products below would be 0 for every c, and the comparison
  // would say nothing about r.
  if (IsZero(sum.z)) return false;
  Fe rv, ev;
  FeLoad(&rv, r);
  FeLoad(&ev, e);
  // e may be any 32-byte value and is reduced for ModSub; r is not, so it is expected below n
  // already.
  ReduceOnce(&ev, ev, kN);
  Fe c, z2, cm, x;
  // With small numbers, p = 23 and n = 19: x = 21 gives c = 2, so the first comparison fails and
  // the second, with c + n = 21, succeeds.
  ModSub(&c, rv, ev, kN);
  FSqr(&z2, sum.z);
  ToMont(&cm, c, kP);
  FMul(&x, cm, z2);
  if (IsEqual(x, sum.x)) return true;
  // c + n, when it is below p (no carry out of the sum and a borrow from subtracting p).
  u64 cn[4];
  u128 carry = 0, borrow = 0;
  for (int i = 0; i < 4; ++i) {
    // carry holds the whole 128-bit sum: its low half is the limb, its high half the carry into
    // the next one.
    carry = u128(c.v[i]) + kN.m[i] + (carry >> 64);
    cn[i] = u64(carry);
  }
  // A negative difference wraps round and sets the high half, so bit 64 is the borrow: 3 - 5 gives
  // 1. Only the final borrow matters; 1 means c + n is below p.
  for (int i = 0; i < 4; ++i) borrow = ((u128(cn[i]) - kP.m[i] - borrow) >> 64) & 1;
  if ((carry >> 64) != 0 || borrow == 0) return false;
  const Fe cnv = {{cn[0], cn[1], cn[2], cn[3]}};
  ToMont(&cm, cnv, kP);
  FMul(&x, cm, z2);
  return IsEqual(x, sum.x) != 0;
}

// Takes t as given and does not derive it from r and s. The sum stays in Jacobian form, which
// saves the inversion OpMulVerify pays for in StorePoint.
bool OpVerifyMatches(const std::uint8_t r[32], const std::uint8_t e[32], const std::uint8_t s[32],
                     const std::uint8_t t[32], const std::uint8_t p[64],
                     const Sm2CombTable& table) {
  Fe sv, tv;
  FeLoad(&sv, s);
  FeLoad(&tv, t);
  Affine point;
  LoadPoint(&point, p);
  Jacobian sum;
  MulVerifyVar(&sum, sv, tv, point, table.odd);
  return SumMatches(sum, r, e);
}

bool OpVerifyMatchesKnown(const std::uint8_t r[32], const std::uint8_t e[32],
                          const std::uint8_t s[32], const std::uint8_t t[32],
                          const Sm2KeyTable& key, const Sm2CombTable& table) {
  Fe sv, tv;
  FeLoad(&sv, s);
  FeLoad(&tv, t);
  Jacobian sum;
  MulVerifyKnownVar(&sum, sv, tv, KeyRows(key), Rows(table));
  return SumMatches(sum, r, e);
}

bool OpOnCurve(const std::uint8_t p[64]) {
  Affine point;
  LoadPoint(&point, p);
  return OnCurve(point);
}

// d and k are used as loaded, so they must already be in range. Both outputs are written even when
// the result is false; the caller then discards them and calls again with a new k.
bool OpSign(std::uint8_t rOut[32], std::uint8_t sOut[32], const std::uint8_t d[32],
            const std::uint8_t k[32], const std::uint8_t e[32], const Sm2CombTable& table) {
  Fe kv, dv, ev;
  FeLoad(&kv, k);
  FeLoad(&dv, d);
  FeLoad(&ev, e);
  ReduceOnce(&ev, ev, kN);
  Jacobian kg;
  MulBaseCt(&kg, kv, Rows(table));
  Affine a;
  // The infinity flag is ignored because k from 1 to n - 1 never gives infinity.
  ToAffine(&a, kg);
  Fe x1;
  // x1 has to leave the Montgomery form of p first, since it is next used as a plain integer
  // modulo n.
  FromMont(&x1, a.x, kP);
  ReduceOnce(&x1, x1, kN);  // x1 < p < 2n
  Fe r;
  ModAdd(&r, ev, x1, kN);
  // r is the signature's first half; whether r or r + k is 0 mod n only decides a retry.
  Fe rk;
  ModAdd(&rk, r, kv, kN);
  // The conditions are collected with bitwise operations and tested at the end, so no branch
  // depends on secret values along the way.
  u64 retry = IsZero(r) | IsZero(rk);
  // s = (1 + d)^-1 (k - r d), in Montgomery form.
  Fe dm, km, rm, u, t, s;
  ToMont(&dm, dv, kN);
  ToMont(&km, kv, kN);
  ToMont(&rm, r, kN);
  // dm carries the Montgomery factor, so the 1 added to it must carry it too; kN.one is that form
  // of 1.
  const Fe one = {{kN.one[0], kN.one[1], kN.one[2], kN.one[3]}};
  ModAdd(&u, dm, one, kN);
  // d = n - 1 would make this sum 0, which has no inverse, so d must be at most n - 2.
  ScalarInvert(&u, u);
  // With small numbers, n = 19, d = 4, k = 7, r = 3: k - r d = -5 = 14, the inverse of 5 is 4, and
  // s = 14 * 4 = 18 mod 19.
  MontMul(&t, rm, dm, kN);
  ModSub(&t, km, t, kN);
  MontMul(&s, t, u, kN);
  Fe sPlain;
  FromMont(&sPlain, s, kN);
  retry |= IsZero(sPlain);
  // Only the retry flag and the two signature halves are made public; d, k and the intermediate
  // values never are.
  QUORBEL_PUBLIC(&retry, sizeof retry);
  QUORBEL_PUBLIC(&r, sizeof r);
  QUORBEL_PUBLIC(&sPlain, sizeof sPlain);
  FeStore(rOut, r);
  FeStore(sOut, sPlain);
  return retry == 0;
}

// Row i: j * B for j = 1..64 with B = 2^(7 i) G, each row made affine with one inversion.
void OpBuildTable(Sm2CombTable* table) {
  const std::uint8_t g[64] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                              0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                              0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7, 0xBC,
                              0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3,
                              0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47,
                              0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};
  Affine ga;
  LoadPoint(&ga, g);
  Jacobian base = {ga.x, ga.y, FOne()};
  for (int i = 0; i < kCombRows; ++i) {
    Jacobian row[kCombEntries];
    row[0] = base;
    // row[j] is (j + 1) B. The first step adds B to itself, so AddVar has to handle equal points.
    for (int j = 1; j < kCombEntries; ++j) AddVar(&row[j], row[j - 1], base);
    Fe prefix[kCombEntries];
    BatchAffineVar(table->entries[i], row, prefix, kCombEntries);
    // Seven doublings move the base to the next row, from G to 128 G after row 0. They must follow
    // the additions, which still use the old base.
    for (int d = 0; d < kCombWindow; ++d) Double(&base, base);
  }
  static_assert(sizeof table->odd == sizeof(TableEntry) * kBaseOdd, "the odd multiples of G");
  BuildBaseOddVar(table->odd, ga);
}

// The initializers are matched by position. Several functions share a signature, such as
// OpFieldSqr and OpFieldInvert, so two swapped entries would still compile. The unnamed namespace
// gives each including source its own copy, which keeps the linker from merging code built for
// different instruction sets.
constexpr Sm2EcImplementation kThisImplementation = {QUORBEL_SM2_EC_NAME,
                                                     OpFieldMul,
                                                     OpFieldSqr,
                                                     OpFieldInvert,
                                                     OpScalarMul,
                                                     OpScalarInvert,
                                                     OpMulBase,
                                                     OpMulPoint,
                                                     OpMulBaseAndPoint,
                                                     OpBuildPointTable,
                                                     OpMulBaseAndTable,
                                                     OpMulVerify,
                                                     OpVerifyMatches,
                                                     OpOnCurve,
                                                     OpSign,
                                                     OpBuildTable,
                                                     OpBuildKeyTable,
                                                     OpMulVerifyKnown,
                                                     OpVerifyMatchesKnown,
                                                     OpFieldInvertVar};

}  // namespace
}  // namespace quorbel
