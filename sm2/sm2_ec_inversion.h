// SPDX-License-Identifier: BSD-2-Clause
// Inversion: Bernstein-Yang safegcd, in constant time for secrets and in variable time for
// public values.
// Part of the curve arithmetic that sm2_ec_impl.h gathers; internal linkage, one copy per
// instruction-set build.
#pragma once

#include "sm2/sm2_ec_field.h"

namespace quorbel {
namespace {

// ---- inversion: Bernstein-Yang safegcd, constant time ----
//
// Values as five signed 62-bit limbs. Ten rounds of 59 divsteps (590 suffice for any 256-bit
// modulus and input) each build a 2x2 matrix from the low bits alone and apply it to (f, g)
// and to the Bezout pair (d, e) mod m. Every round runs the same instructions whatever the
// input; the conditions are masks. Mod n this is a fifth of the fixed exponentiation it
// replaced, mod p half of the addition chain.

using i64 = std::int64_t;
using i128 = __int128;

struct Signed62 {
  i64 v[5];
};
struct Matrix2 {
  i64 u, v, q, r;
};
struct InverseInfo {
  Signed62 m;
  u64 mInv62;  // m^-1 mod 2^62
};

constexpr u64 kMask62 = ~u64(0) >> 2;

constexpr Signed62 ToSigned62(const u64 a[4]) {
  return Signed62{{i64(a[0] & kMask62), i64(((a[0] >> 62) | (a[1] << 2)) & kMask62),
                   i64(((a[1] >> 60) | (a[2] << 4)) & kMask62),
                   i64(((a[2] >> 58) | (a[3] << 6)) & kMask62), i64(a[3] >> 56)}};
}
constexpr InverseInfo MakeInverseInfo(const Modulus& M) {
  return InverseInfo{ToSigned62(M.m), (0 - M.n0) & kMask62};
}
constexpr InverseInfo kPInverse = MakeInverseInfo(kP);
constexpr InverseInfo kNInverse = MakeInverseInfo(kN);

// Masks are kept out of the compiler's sight so that they stay arithmetic.
inline i64 Divsteps59(i64 zeta, u64 f, u64 g, Matrix2* t) {
  // The matrix starts at 8 = 2^3 so that after 59 steps it is scaled by 2^62.
  u64 u = 8, v = 0, q = 0, r = 8;
  for (int i = 3; i < 62; ++i) {
    const u64 c1 = Barrier(u64(zeta >> 63));  // zeta < 0
    const u64 c2 = Barrier(0 - (g & 1));      // g odd
    const u64 x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
    g += x & c2;
    q += y & c2;
    r += z & c2;
    const u64 swap = c1 & c2;
    zeta = i64((u64(zeta) ^ swap) - 1);
    f += g & swap;
    u += q & swap;
    v += r & swap;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  *t = Matrix2{i64(u), i64(v), i64(q), i64(r)};
  return zeta;
}

// (d, e) = t (d, e) / 2^62 mod m, staying within (-2m, m).
inline void UpdateDe(Signed62* d, Signed62* e, const Matrix2& t, const InverseInfo& info) {
  const i64 u = t.u, v = t.v, q = t.q, r = t.r;
  const i64 sd = i64(Barrier(u64(d->v[4] >> 63))), se = i64(Barrier(u64(e->v[4] >> 63)));
  i64 md = (u & sd) + (v & se);
  i64 me = (q & sd) + (r & se);
  i128 cd = i128(u) * d->v[0] + i128(v) * e->v[0];
  i128 ce = i128(q) * d->v[0] + i128(r) * e->v[0];
  // md, me such that t (d, e) + m (md, me) has 62 low zero bits.
  md -= i64((info.mInv62 * u64(cd) + u64(md)) & kMask62);
  me -= i64((info.mInv62 * u64(ce) + u64(me)) & kMask62);
  cd += i128(info.m.v[0]) * md;
  ce += i128(info.m.v[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += i128(u) * d->v[i] + i128(v) * e->v[i] + i128(info.m.v[i]) * md;
    ce += i128(q) * d->v[i] + i128(r) * e->v[i] + i128(info.m.v[i]) * me;
    d->v[i - 1] = i64(u64(cd) & kMask62);
    e->v[i - 1] = i64(u64(ce) & kMask62);
    cd >>= 62;
    ce >>= 62;
  }
  d->v[4] = i64(cd);
  e->v[4] = i64(ce);
}

// (f, g) = t (f, g) / 2^62, exact.
inline void UpdateFg(Signed62* f, Signed62* g, const Matrix2& t) {
  const i64 u = t.u, v = t.v, q = t.q, r = t.r;
  i128 cf = i128(u) * f->v[0] + i128(v) * g->v[0];
  i128 cg = i128(q) * f->v[0] + i128(r) * g->v[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < 5; ++i) {
    cf += i128(u) * f->v[i] + i128(v) * g->v[i];
    cg += i128(q) * f->v[i] + i128(r) * g->v[i];
    f->v[i - 1] = i64(u64(cf) & kMask62);
    g->v[i - 1] = i64(u64(cg) & kMask62);
    cf >>= 62;
    cg >>= 62;
  }
  f->v[4] = i64(cf);
  g->v[4] = i64(cg);
}

// d in (-2m, m), negated when `sign` is negative, brought into [0, m).
inline void Normalize62(Signed62* d, i64 sign, const InverseInfo& info) {
  i64 r[5];
  i64 add = i64(Barrier(u64(d->v[4] >> 63)));
  for (int i = 0; i < 5; ++i) r[i] = d->v[i] + (info.m.v[i] & add);
  const i64 neg = i64(Barrier(u64(sign >> 63)));
  for (int i = 0; i < 5; ++i) r[i] = (r[i] ^ neg) - neg;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= i64(kMask62);
  }
  add = i64(Barrier(u64(r[4] >> 63)));
  for (int i = 0; i < 5; ++i) r[i] += info.m.v[i] & add;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= i64(kMask62);
  }
  for (int i = 0; i < 5; ++i) d->v[i] = r[i];
}

// a^-1 mod m for a below m (0 gives 0), plain values.
inline void SafegcdInvert(Fe* r, const Fe& a, const InverseInfo& info) {
  Signed62 d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}}, f = info.m, g = ToSigned62(a.v);
  i64 zeta = -1;  // -(delta + 1/2), delta = 1/2
  for (int i = 0; i < 10; ++i) {
    Matrix2 t;
    zeta = Divsteps59(zeta, u64(f.v[0]), u64(g.v[0]), &t);
    UpdateDe(&d, &e, t, info);
    UpdateFg(&f, &g, t);
  }
  Normalize62(&d, f.v[4], info);  // f = +-1: d = +-a^-1
  r->v[0] = u64(d.v[0]) | (u64(d.v[1]) << 62);
  r->v[1] = (u64(d.v[1]) >> 2) | (u64(d.v[2]) << 60);
  r->v[2] = (u64(d.v[2]) >> 4) | (u64(d.v[3]) << 58);
  r->v[3] = (u64(d.v[3]) >> 6) | (u64(d.v[4]) << 56);
}

// Montgomery form in and out: (a R)^-1 R^3 R^-1 = a^-1 R, with R^3 = (R^2)^2 R^-1.
inline void ModInvert(Fe* r, const Fe& a, const Modulus& M, const InverseInfo& info) {
  Fe inv, r2 = {{M.r2[0], M.r2[1], M.r2[2], M.r2[3]}}, r3;
  SafegcdInvert(&inv, a, info);
  MontMul(&r3, r2, r2, M);
  MontMul(r, inv, r3, M);
}
inline void ScalarInvert(Fe* r, const Fe& a) {
  ModInvert(r, a, kN, kNInverse);
}

inline void FieldInvert(Fe* r, const Fe& a) {
  ModInvert(r, a, kP, kPInverse);
}

// ---- variable-time inversion, for public values ----

// 62 divsteps on the low bits of f (odd) and g, in variable time: runs of zeros of g are
// shifted out at once, and each odd step cancels up to 6 (eta < 0) or 4 low bits of g with
// one multiple of f. eta = -delta. The matrix comes out scaled by 2^62, as Divsteps59's.
inline i64 Divsteps62Var(i64 eta, u64 f, u64 g, Matrix2* t) {
  u64 u = 1, v = 0, q = 0, r = 1;
  int i = 62;
  for (;;) {
    const int zeros = __builtin_ctzll(g | (~u64(0) << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    u64 w;
    const int limit = int(eta) + 1 > i ? i : int(eta) + 1;
    if (eta < 0) {
      eta = -eta;
      u64 x = f;
      f = g;
      g = 0 - x;
      x = u;
      u = q;
      q = 0 - x;
      x = v;
      v = r;
      r = 0 - x;
      const int bits = int(eta) + 1 > i ? i : int(eta) + 1;
      const u64 m = (~u64(0) >> (64 - bits)) & 63;
      w = (f * g * (f * f - 2)) & m;  // -g / f mod 2^6
    } else {
      const u64 m = (~u64(0) >> (64 - limit)) & 15;
      w = f + (((f + 1) & 4) << 1);  // f^-1 mod 2^4
      w = (0 - w * g) & m;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  *t = Matrix2{i64(u), i64(v), i64(q), i64(r)};
  return eta;
}

// a^-1 mod p in Montgomery form (0 gives 0) for a public a, in variable time: the divsteps
// stop once g is 0.
inline void FieldInvertVar(Fe* r, const Fe& a) {
  const InverseInfo& info = kPInverse;
  Signed62 d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}}, f = info.m, g = ToSigned62(a.v);
  i64 eta = -1;
  for (;;) {
    Matrix2 t;
    eta = Divsteps62Var(eta, u64(f.v[0]), u64(g.v[0]), &t);
    UpdateDe(&d, &e, t, info);
    UpdateFg(&f, &g, t);
    if ((g.v[0] | g.v[1] | g.v[2] | g.v[3] | g.v[4]) == 0) break;
  }
  Normalize62(&d, f.v[4], info);  // f = +-1: d = +-a^-1
  Fe inv = {{u64(d.v[0]) | (u64(d.v[1]) << 62), (u64(d.v[1]) >> 2) | (u64(d.v[2]) << 60),
             (u64(d.v[2]) >> 4) | (u64(d.v[3]) << 58), (u64(d.v[3]) >> 6) | (u64(d.v[4]) << 56)}};
  // (a R)^-1 R^3 R^-1 = a^-1 R, as ModInvert.
  Fe r2 = {{kP.r2[0], kP.r2[1], kP.r2[2], kP.r2[3]}}, r3;
  MontMul(&r3, r2, r2, kP);
  MontMul(r, inv, r3, kP);
}

}  // namespace
}  // namespace quorbel
