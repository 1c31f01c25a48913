// SPDX-License-Identifier: BSD-2-Clause
// Scalars as signed digits: the recodings the windows and the comb read.
// Part of the curve arithmetic that sm2_ec_impl.h gathers; internal linkage, one copy per
// instruction-set build.
#pragma once

#include "sm2/sm2_ec_field.h"

namespace quorbel {
namespace {

// ---- scalars ----

struct Digit {
  u64 magnitude;  // 0 .. 2^(w-1)
  u64 negative;   // all ones when the digit is negative
};

// The bits [at, at + w) of a 256-bit scalar; positions are public.
inline u64 ScalarBits(const Fe& k, int at, int w) {
  const int limb = at / 64, shift = at % 64;
  u64 v = limb < 4 ? k.v[limb] >> shift : 0;
  if (shift + w > 64 && limb + 1 < 4) v |= k.v[limb + 1] << (64 - shift);
  return v & ((u64(1) << w) - 1);
}

// Signed digits of width w, each in [-2^(w-1), 2^(w-1)], with k = sum d_i 2^(w i). Constant
// time: carries are arithmetic.
inline void Recode(Digit* out, int count, const Fe& k, int w) {
  u64 carry = 0;
  const u64 half = u64(1) << (w - 1);
  for (int i = 0; i < count; ++i) {
    const u64 v = ScalarBits(k, w * i, w) + carry;
    const u64 over = Barrier((half - v) >> 63);  // v > 2^(w-1)
    const u64 d = v - (over << w);               // as a signed value
    const u64 neg = Barrier(0 - (d >> 63));
    out[i].magnitude = (d ^ neg) - neg;
    out[i].negative = neg;
    carry = over;
  }
}

}  // namespace
}  // namespace quorbel
