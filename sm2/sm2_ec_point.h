// SPDX-License-Identifier: BSD-2-Clause
// Jacobian points on y^2 = x^3 - 3x + b: doubling, additions (constant-time and variable),
// selections and the affine form.
// Part of the curve arithmetic that sm2_ec_impl.h gathers; internal linkage, one copy per
// instruction-set build.
#pragma once

#include "sm2/sm2_ec_inversion.h"

namespace quorbel {
namespace {

// ---- points ----

struct Jacobian {
  Fe x, y, z;  // (x / z^2, y / z^3); z = 0 is the point at infinity
};
struct Affine {
  Fe x, y;
};

inline void SelectPoint(Jacobian* r, const Jacobian& a, const Jacobian& b, u64 maskA) {
  Select(&r->x, a.x, b.x, maskA);
  Select(&r->y, a.y, b.y, maskA);
  Select(&r->z, a.z, b.z, maskA);
}

// 2P for a = -3 (dbl-2001-b on S = 2y: z3 = S z, 4 beta = S^2 x, 8 gamma^2 = S^4 / 2);
// infinity stays infinity. r may be p.
inline void Double(Jacobian* r, const Jacobian& p) {
  Fe s, zz, z3, m, t, y4, x3, b2;
  FAdd(&s, p.y, p.y);
  FSqr(&zz, p.z);
  FMul(&z3, s, p.z);
  FAdd(&m, p.x, zz);
  FSub(&t, p.x, zz);
  FMul(&m, m, t);
  FTimes3(&m, m);  // alpha = 3 (x - z^2)(x + z^2)
  FSqr(&s, s);
  FMul(&t, s, p.x);  // 4 beta
  FSqr(&y4, s);
  FHalf(&y4, y4);  // 8 gamma^2
  FSqr(&x3, m);
  FAdd(&b2, t, t);
  FSub(&x3, x3, b2);
  FSub(&t, t, x3);
  FMul(&t, t, m);
  FSub(&r->y, t, y4);
  r->x = x3;
  r->z = z3;
}

// The sum of two distinct, finite points whose sum is not a doubling (add-1998-cmo-2), with
// h = u2 - u1 and rr = s2 - s1 handed back so that callers can see the exceptions.
inline void AddCore(Jacobian* r, Fe* hOut, Fe* rrOut, const Jacobian& p, const Jacobian& q) {
  Fe z1z1, z2z2, u1, u2, s1, s2, t;
  FSqr(&z1z1, p.z);
  FSqr(&z2z2, q.z);
  FMul(&u1, p.x, z2z2);
  FMul(&u2, q.x, z1z1);
  FMul(&t, q.z, z2z2);
  FMul(&s1, p.y, t);
  FMul(&t, p.z, z1z1);
  FMul(&s2, q.y, t);
  Fe h, rr, h2, h3, v;
  FSub(&h, u2, u1);
  FSub(&rr, s2, s1);
  FSqr(&h2, h);
  FMul(&h3, h2, h);
  FMul(&v, u1, h2);
  Fe x3, y3, z3;
  FSqr(&x3, rr);
  FSub(&x3, x3, h3);
  FSub(&x3, x3, v);
  FSub(&x3, x3, v);
  FSub(&t, v, x3);
  FMul(&y3, rr, t);
  FMul(&t, s1, h3);
  FSub(&y3, y3, t);
  FMul(&z3, p.z, q.z);
  FMul(&z3, z3, h);
  r->x = x3;
  r->y = y3;
  r->z = z3;
  *hOut = h;
  *rrOut = rr;
}

// P + Q for any P, Q, infinity and doublings included, in constant time: the sum, the double
// and both inputs are all computed and the answer chosen by masks.
inline void AddCt(Jacobian* r, const Jacobian& p, const Jacobian& q) {
  Jacobian sum, dbl;
  Fe h, rr;
  AddCore(&sum, &h, &rr, p, q);
  Double(&dbl, p);
  const u64 pInf = IsZero(p.z), qInf = IsZero(q.z);
  const u64 same = IsZero(h) & IsZero(rr) & ~pInf & ~qInf;
  SelectPoint(&sum, dbl, sum, same);
  SelectPoint(&sum, p, sum, qInf);
  SelectPoint(r, q, sum, pInf);
}

// P + Q with Q affine (madd-2004-hmv), P finite and P != +-Q, with h = u2 - x1 and
// rr = s2 - y1 handed back so that callers can see the exceptions.
inline void AddAffineCore(Jacobian* r, Fe* hOut, Fe* rrOut, const Jacobian& p, const Affine& q) {
  Fe z1z1, u2, s2, t, h, rr, h2, h3, v;
  FSqr(&z1z1, p.z);
  FMul(&u2, q.x, z1z1);
  FMul(&t, p.z, z1z1);
  FMul(&s2, q.y, t);
  FSub(&h, u2, p.x);
  FSub(&rr, s2, p.y);
  FSqr(&h2, h);
  FMul(&h3, h2, h);
  FMul(&v, p.x, h2);
  Jacobian sum;
  FSqr(&sum.x, rr);
  FSub(&sum.x, sum.x, h3);
  FSub(&sum.x, sum.x, v);
  FSub(&sum.x, sum.x, v);
  FSub(&t, v, sum.x);
  FMul(&sum.y, rr, t);
  FMul(&t, p.y, h3);
  FSub(&sum.y, sum.y, t);
  FMul(&sum.z, p.z, h);
  *r = sum;
  *hOut = h;
  *rrOut = rr;
}

// P + Q with Q affine and `qInf` all ones when Q stands for infinity. Constant time; P = +-Q
// is not handled (the caller's digits never meet it).
inline void AddAffineCt(Jacobian* r, const Jacobian& p, const Affine& q, u64 qInf) {
  Jacobian sum;
  Fe h, rr;
  AddAffineCore(&sum, &h, &rr, p, q);
  const Jacobian qj = {q.x, q.y, FOne()};
  const u64 pInf = IsZero(p.z);
  SelectPoint(&sum, qj, sum, pInf);
  SelectPoint(r, p, sum, qInf);
}

// P + Q on public points, branching on the exceptions.
inline void AddVar(Jacobian* r, const Jacobian& p, const Jacobian& q) {
  if (IsZero(p.z)) {
    *r = q;
    return;
  }
  if (IsZero(q.z)) {
    *r = p;
    return;
  }
  Jacobian sum;
  Fe h, rr;
  AddCore(&sum, &h, &rr, p, q);
  if (IsZero(h)) {
    if (IsZero(rr)) {
      Double(r, p);
    } else {
      *r = Jacobian{{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
    }
    return;
  }
  *r = sum;
}

inline void AddAffineVar(Jacobian* r, const Jacobian& p, const Affine& q) {
  if (IsZero(p.z)) {
    *r = Jacobian{q.x, q.y, FOne()};
    return;
  }
  Jacobian sum;
  Fe h, rr;
  AddAffineCore(&sum, &h, &rr, p, q);
  if (IsZero(h)) {
    if (IsZero(rr)) {
      Double(r, p);
    } else {
      *r = Jacobian{{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
    }
    return;
  }
  *r = sum;
}

// Affine coordinates (Montgomery form) of P, or all ones mask in the result when P is
// infinity (then the coordinates are 0). One inversion (0 gives 0).
inline u64 ToAffine(Affine* r, const Jacobian& p) {
  Fe zi, zi2, zi3;
  FieldInvert(&zi, p.z);
  FSqr(&zi2, zi);
  FMul(&zi3, zi2, zi);
  FMul(&r->x, p.x, zi2);
  FMul(&r->y, p.y, zi3);
  return IsZero(p.z);
}

// y^2 = x^3 - 3x + b, coordinates in Montgomery form.
inline bool OnCurve(const Affine& a) {
  Fe y2, x3, t;
  FSqr(&y2, a.y);
  FSqr(&x3, a.x);
  FMul(&x3, x3, a.x);
  FAdd(&t, a.x, a.x);
  FAdd(&t, t, a.x);
  FSub(&x3, x3, t);
  FAdd(&x3, x3, CurveB());
  return IsEqual(x3, y2) != 0;
}

}  // namespace
}  // namespace quorbel
