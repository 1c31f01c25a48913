// SPDX-License-Identifier: BSD-2-Clause
// The scalar multiplications over tables: k*G on the comb of multiples of G, k*P on signed
// windows, s*G + t*P for verification, and the tables of one point for many k.
// Part of the curve arithmetic that sm2_ec_impl.h gathers; internal linkage, one copy per
// instruction-set build.
#pragma once

#include "sm2/sm2_ec_point.h"
#include "sm2/sm2_ec_scalar.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorbel {
namespace {

// An affine entry as the tables keep it: x then y, Montgomery form, four limbs each.
using TableEntry = u64[8];

// ---- k*G: signed 7-bit digits over 37 rows of 64 affine multiples ----

constexpr int kCombWindow = 7;
constexpr int kCombRows = 37;     // 7 * 37 = 259 bits hold every recoded 256-bit scalar
constexpr int kCombEntries = 64;  // row i: j * 2^(7 i) * G, j = 1..64

// Entry j of a row: x then y, Montgomery form, four limbs each.
using CombRow = u64[kCombEntries][8];

// Every entry of a row of N affine points is read; the one wanted (1..N) is kept by a mask.
// Index 0 gives zeros.
#if defined(__SSE2__)
template <int N>
inline void LookupAffine(Affine* r, const u64 (&row)[N][8], u64 index) {
  // The masks come from a vector compare of a running count with the index: no transfer
  // from the general registers per entry.
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  const __m128i want = _mm_set1_epi32(static_cast<int>(index)), step = _mm_set1_epi32(1);
  __m128i count = a0;
  for (int j = 0; j < N; ++j) {
    count = _mm_add_epi32(count, step);
    const __m128i mask = _mm_cmpeq_epi32(count, want);
    const __m128i* e = reinterpret_cast<const __m128i*>(row[j]);
    a0 = _mm_or_si128(a0, _mm_and_si128(_mm_loadu_si128(e), mask));
    a1 = _mm_or_si128(a1, _mm_and_si128(_mm_loadu_si128(e + 1), mask));
    a2 = _mm_or_si128(a2, _mm_and_si128(_mm_loadu_si128(e + 2), mask));
    a3 = _mm_or_si128(a3, _mm_and_si128(_mm_loadu_si128(e + 3), mask));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->x.v), a0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->x.v + 2), a1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->y.v), a2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r->y.v + 2), a3);
}
#else
template <int N>
inline void LookupAffine(Affine* r, const u64 (&row)[N][8], u64 index) {
  u64 acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < N; ++j) {
    const u64 mask = EqualMask(u64(j + 1), index);
    for (int l = 0; l < 8; ++l) acc[l] |= row[j][l] & mask;
  }
  for (int l = 0; l < 4; ++l) {
    r->x.v[l] = acc[l];
    r->y.v[l] = acc[4 + l];
  }
}
#endif

inline void NegateYIf(Fe* y, u64 mask) {
  Fe neg;
  ModNeg(&neg, *y, kP);
  Select(y, neg, *y, mask);
}

// k*G for k below n. No doubling: each row adds one entry. A partial sum never equals the
// entry added to it (or its negative) for k below n, so the affine addition never meets a
// doubling; infinity (digit 0, empty sum) is handled by masks.
inline void MulBaseCt(Jacobian* r, const Fe& k, const CombRow* table) {
  Digit digits[kCombRows];
  Recode(digits, kCombRows, k, kCombWindow);
  Jacobian acc = {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
  for (int i = 0; i < kCombRows; ++i) {
    Affine q;
    LookupAffine(&q, table[i], digits[i].magnitude);
    NegateYIf(&q.y, digits[i].negative);
    AddAffineCt(&acc, acc, q, ZeroMask(digits[i].magnitude));
  }
  *r = acc;
}

// Finite points made affine with one inversion (Montgomery's trick); prefix holds count.
inline void BatchAffineVar(TableEntry* out, const Jacobian* in, Fe* prefix, int count) {
  prefix[0] = in[0].z;
  for (int j = 1; j < count; ++j) FMul(&prefix[j], prefix[j - 1], in[j].z);
  Fe inv;
  FieldInvertVar(&inv, prefix[count - 1]);
  for (int j = count - 1; j >= 0; --j) {
    Fe zi = inv;
    if (j > 0) {
      FMul(&zi, inv, prefix[j - 1]);
      FMul(&inv, inv, in[j].z);
    }
    Fe zi2, zi3, x, y;
    FSqr(&zi2, zi);
    FMul(&zi3, zi2, zi);
    FMul(&x, in[j].x, zi2);
    FMul(&y, in[j].y, zi3);
    for (int l = 0; l < 4; ++l) {
      out[j][l] = x.v[l];
      out[j][4 + l] = y.v[l];
    }
  }
}

// ---- k*P: signed 5-bit digits over a table of 1P .. 16P ----

constexpr int kWindow = 5;
constexpr int kWindowDigits = 52;  // 5 * 52 = 260 bits
constexpr int kWindowEntries = 16;

// k*P for a secret k below n and a public finite P.
inline void MulPointCt(Jacobian* r, const Fe& k, const Affine& p) {
  // P is public: the table may branch, and is made affine in variable time so that every
  // addition below is a mixed one. Even multiples by a doubling, odd ones by a mixed
  // addition of P.
  Jacobian multiples[kWindowEntries];
  multiples[0] = Jacobian{p.x, p.y, FOne()};
  for (int j = 1; j < kWindowEntries; ++j) {
    if (j % 2 == 1)
      Double(&multiples[j], multiples[j / 2]);  // (j + 1) P = 2 ((j + 1) / 2) P
    else
      AddAffineVar(&multiples[j], multiples[j - 1], p);
  }
  TableEntry table[kWindowEntries];
  Fe prefix[kWindowEntries];
  BatchAffineVar(table, multiples, prefix, kWindowEntries);
  Digit digits[kWindowDigits];
  Recode(digits, kWindowDigits, k, kWindow);
  // An entry as a Jacobian point: z = 1, or 0 for digit 0 (whose entry reads as zeros).
  auto entry = [&](const Digit& digit, Affine* q) {
    LookupAffine(q, table, digit.magnitude);
    NegateYIf(&q->y, digit.negative);
    const u64 zero = ZeroMask(digit.magnitude);
    const Fe one = FOne();
    return Jacobian{
        q->x, q->y, {{one.v[0] & ~zero, one.v[1] & ~zero, one.v[2] & ~zero, one.v[3] & ~zero}}};
  };
  Affine q;
  Jacobian acc = entry(digits[kWindowDigits - 1], &q);
  // Before the last digit the partial sum T = 32 T' + d stays below 2^252 in size, so the
  // point added (d P, |d| <= 16) can equal the accumulator 32 T' P or its negative only when
  // both are infinity: those additions need the infinity masks alone. The last one can meet
  // a doubling (k = n - 2|d|) or cancel (k = 0 or n) and takes the complete addition.
  for (int i = kWindowDigits - 2; i >= 0; --i) {
    for (int d = 0; d < kWindow; ++d) Double(&acc, acc);
    const Jacobian qj = entry(digits[i], &q);
    if (i > 0)
      AddAffineCt(&acc, acc, q, ZeroMask(digits[i].magnitude));
    else
      AddCt(&acc, acc, qj);
  }
  *r = acc;
}

// ---- s*G + t*P on public values ----
//
// One run of doublings for every term, each term a width-w NAF over affine odd multiples, so
// that every addition is a mixed one. A key's first use: t over P, 3P, .., 15P (made affine
// with one shared inversion) and s over G, 3G, .., 2047G (kept beside the comb table): 256
// doublings. A key seen before: t in four 64-bit parts over the odd multiples of P, 2^64 P,
// 2^128 P and 2^192 P kept for it, s in 63-bit parts over the odd entries of the comb rows 0,
// 9, 18, 27 and 36 (j 2^(63 i) G): 64 doublings.

constexpr int kVerifyWindow = 5;    // t on a key's first use
constexpr int kVerifyOdd = 8;       // P, 3P, .., 15P
constexpr int kBaseNafWindow = 7;   // s, known key: j 2^(63 i) G, odd j up to 63, comb rows
constexpr int kBaseOddWindow = 12;  // s, first use: the odd multiples of G up to 2047 G
constexpr int kBaseOdd = 1 << (kBaseOddWindow - 2);
constexpr int kKnownWindow = 6;  // t on a key seen before
constexpr int kKnownOdd = 16;    // Q, 3Q, .., 31Q for each of the four Q = 2^(64 i) P
constexpr int kKnownParts = 4;
constexpr int kKnownPartBits = 64;
constexpr int kBasePartBits = 63;    // 9 comb rows of 7 bits
constexpr int kBaseParts = 5;        // 4 * 63 + 4 bits
constexpr int kNafDigits = 256 + 2;  // a width-w NAF of a b-bit value ends at position b + 1

// `w` (up to 16) bits of the value k[0..limbs) from position `at`; zero above it.
inline u64 BitsVar(const u64* k, int limbs, int at, int w) {
  const int limb = at / 64, shift = at % 64;
  if (limb >= limbs) return 0;
  u64 v = k[limb] >> shift;
  if (shift + w > 64 && limb + 1 < limbs) v |= k[limb + 1] << (64 - shift);
  return v & ((u64(1) << w) - 1);
}

// Width-w NAF of the `bits`-bit value k: digits odd with |d| < 2^(w-1), any two nonzero ones
// at least w apart, at positions 0 .. bits + 1 (out holds bits + 2). Returns one past the
// highest nonzero digit (0 for k = 0).
inline int NafVar(std::int16_t* out, const u64* k, int limbs, int bits, int w) {
  for (int i = 0; i < bits + 2; ++i) out[i] = 0;
  int length = 0, bit = 0;
  u64 carry = 0;
  while (bit < bits + 2) {
    if (BitsVar(k, limbs, bit, 1) == carry) {
      ++bit;
      continue;
    }
    // The window from here plus the carry is odd, below 2^w; from 2^(w-1) on it is taken
    // as negative and carries into the next window.
    u64 word = BitsVar(k, limbs, bit, w) + carry;
    carry = (word >> (w - 1)) & 1;
    const int digit = int(word) - int(carry << w);
    out[bit] = static_cast<std::int16_t>(digit);
    length = bit + 1;
    bit += w;
  }
  return length;
}

// One NAF term of the sum: digit d at position i adds d 2^i Q, read from the odd multiples
// of Q (entry ((|d| - 1) / 2) * step: step 2 for a comb row, which holds every multiple).
struct NafTerm {
  std::int16_t digits[kNafDigits];
  int length;
  const TableEntry* entries;
  int step;
};

inline void NafTermOf(NafTerm* term, const u64* k, int limbs, int bits, int w,
                      const TableEntry* entries, int step) {
  term->length = NafVar(term->digits, k, limbs, bits, w);
  term->entries = entries;
  term->step = step;
}

// acc + d Q for one nonzero digit.
inline void AddDigitVar(Jacobian* acc, const NafTerm& term, int d) {
  const u64* e = term.entries[((d < 0 ? -d : d) - 1) / 2 * term.step];
  Affine q = {{{e[0], e[1], e[2], e[3]}}, {{e[4], e[5], e[6], e[7]}}};
  if (d < 0) ModNeg(&q.y, q.y, kP);
  AddAffineVar(acc, *acc, q);
}

// The sum of all terms over one run of doublings; none before the first addition.
inline void SumNafTermsVar(Jacobian* r, const NafTerm* terms, int count) {
  int top = 0;
  for (int i = 0; i < count; ++i) top = terms[i].length > top ? terms[i].length : top;
  Jacobian acc = {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
  bool started = false;
  for (int at = top - 1; at >= 0; --at) {
    if (started) Double(&acc, acc);
    for (int i = 0; i < count; ++i) {
      const int d = at < terms[i].length ? terms[i].digits[at] : 0;
      if (d == 0) continue;
      AddDigitVar(&acc, terms[i], d);
      started = true;
    }
  }
  *r = acc;
}

// The odd multiples Q, 3Q, .., (2 count - 1) Q of a finite public Q of order n, Jacobian.
// On the curve scaled by z = Z(2Q) (x z^2, y z^3), 2Q is affine, so each step is a mixed
// addition; the results' z are then multiplied by z to bring them back. No step meets a
// doubling or infinity: (2i + 1) Q = +-2Q needs an order below 2 count + 2.
inline void OddMultiplesVar(Jacobian* out, const Jacobian& q, int count) {
  Jacobian q2;
  Double(&q2, q);
  Fe z2, z3;
  FSqr(&z2, q2.z);
  FMul(&z3, z2, q2.z);
  const Affine step = {q2.x, q2.y};
  Jacobian at = q;
  FMul(&at.x, q.x, z2);
  FMul(&at.y, q.y, z3);
  out[0] = at;
  for (int i = 1; i < count; ++i) {
    Fe h, rr;
    AddAffineCore(&at, &h, &rr, at, step);
    out[i] = at;
  }
  for (int i = 0; i < count; ++i) FMul(&out[i].z, out[i].z, q2.z);
}

// G, 3G, .., (2 kBaseOdd - 1) G, affine, from G: the chain of OddMultiplesVar in pieces of
// 64, each made affine with one inversion, so that little is kept on the stack.
inline void BuildBaseOddVar(TableEntry* out, const Affine& g) {
  constexpr int kPiece = 64;
  static_assert(kBaseOdd % kPiece == 0, "whole pieces");
  Jacobian g2;
  Double(&g2, Jacobian{g.x, g.y, FOne()});
  Fe z2, z3;
  FSqr(&z2, g2.z);
  FMul(&z3, z2, g2.z);
  const Affine step = {g2.x, g2.y};
  Jacobian at = {g.x, g.y, FOne()};
  FMul(&at.x, g.x, z2);
  FMul(&at.y, g.y, z3);
  for (int done = 0; done < kBaseOdd; done += kPiece) {
    Jacobian piece[kPiece];
    for (int i = 0; i < kPiece; ++i) {
      piece[i] = at;
      FMul(&piece[i].z, at.z, g2.z);
      Fe h, rr;
      AddAffineCore(&at, &h, &rr, at, step);
    }
    Fe prefix[kPiece];
    BatchAffineVar(out + done, piece, prefix, kPiece);
  }
}

// s*G + t*P for public s, t below 2^256 and P on the curve, a key's first use; baseOdd is
// BuildBaseOddVar's table.
inline void MulVerifyVar(Jacobian* r, const Fe& s, const Fe& t, const Affine& p,
                         const TableEntry* baseOdd) {
  Jacobian odd[kVerifyOdd];
  OddMultiplesVar(odd, Jacobian{p.x, p.y, FOne()}, kVerifyOdd);
  TableEntry oddAffine[kVerifyOdd];
  Fe prefix[kVerifyOdd];
  BatchAffineVar(oddAffine, odd, prefix, kVerifyOdd);
  NafTerm terms[2];
  NafTermOf(&terms[0], t.v, 4, 256, kVerifyWindow, oddAffine, 1);
  NafTermOf(&terms[1], s.v, 4, 256, kBaseOddWindow, baseOdd, 1);
  SumNafTermsVar(r, terms, 2);
}

// The table a key seen before is verified with: the odd multiples 1 .. 2 kKnownOdd - 1 of
// 2^(64 i) P for i = 0..3, affine. P finite, on the curve.
using KnownKeyRows = TableEntry[kKnownParts][kKnownOdd];

inline void BuildKnownKeyVar(KnownKeyRows* out, const Affine& p) {
  Jacobian odd[kKnownParts * kKnownOdd];
  Jacobian base = {p.x, p.y, FOne()};
  for (int i = 0; i < kKnownParts; ++i) {
    OddMultiplesVar(odd + i * kKnownOdd, base, kKnownOdd);
    if (i + 1 < kKnownParts)
      for (int d = 0; d < kKnownPartBits; ++d) Double(&base, base);
  }
  Fe prefix[kKnownParts * kKnownOdd];
  BatchAffineVar(&(*out)[0][0], odd, prefix, kKnownParts * kKnownOdd);
}

// s*G + t*P over the table of a key seen before.
inline void MulVerifyKnownVar(Jacobian* r, const Fe& s, const Fe& t, const KnownKeyRows& key,
                              const CombRow* table) {
  NafTerm terms[kKnownParts + kBaseParts];
  int count = 0;
  for (int i = 0; i < kKnownParts; ++i) {
    const u64 part = t.v[i];
    NafTermOf(&terms[count++], &part, 1, kKnownPartBits, kKnownWindow, key[i], 1);
  }
  for (int i = 0; i < kBaseParts; ++i) {
    const int at = kBasePartBits * i;
    const int bits = i + 1 < kBaseParts ? kBasePartBits : 256 - at;
    u64 part = 0;
    for (int b = 0; b < bits; b += 8) {
      const int w = bits - b < 8 ? bits - b : 8;
      part |= BitsVar(s.v, 4, at + b, w) << b;
    }
    // Row 9 i holds j 2^(63 i) G.
    NafTermOf(&terms[count++], &part, 1, bits, kBaseNafWindow,
              table[i * kBasePartBits / kCombWindow], 2);
  }
  SumNafTermsVar(r, terms, count);
}

// ---- k*P for one P and many k: four rows of 16 multiples, 60 doublings ----
//
// Row i holds j * 2^(65 i) * P for j = 1..16, so that the 52 signed 5-bit digits of k split
// into four runs of 13, one per row, which share their doublings.

constexpr int kSplitRows = 4;
constexpr int kSplitDigits = 13;  // 13 * 5 = 65 bits a row
using SplitRow = u64[kWindowEntries][8];

inline void BuildSplitTable(SplitRow* rows, const Affine& p) {
  Jacobian base = {p.x, p.y, FOne()};
  for (int i = 0; i < kSplitRows; ++i) {
    Jacobian row[kWindowEntries];
    row[0] = base;
    for (int j = 1; j < kWindowEntries; ++j) {
      if (j % 2 == 1)
        Double(&row[j], row[j / 2]);
      else
        AddVar(&row[j], row[j - 1], base);
    }
    Fe prefix[kWindowEntries];
    BatchAffineVar(rows[i], row, prefix, kWindowEntries);
    if (i + 1 < kSplitRows)
      for (int d = 0; d < kWindow * kSplitDigits; ++d) Double(&base, base);
  }
}

// k*P for a secret k below n from P's rows, in constant time. The additions are incomplete:
// one that meets a doubling or a cancellation (which a random k does with probability about
// 2^-250, and which depends on k alone) sets `*exceptional` to all ones, and the result is
// then not k*P; the caller computes it again by MulPointCt.
inline void MulSplitCt(Jacobian* r, u64* exceptional, const Fe& k, const SplitRow* rows) {
  Digit digits[kWindowDigits];
  Recode(digits, kWindowDigits, k, kWindow);
  Jacobian acc = {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
  u64 bad = 0;
  for (int j = kSplitDigits - 1; j >= 0; --j) {
    if (j < kSplitDigits - 1)
      for (int d = 0; d < kWindow; ++d) Double(&acc, acc);
    for (int i = 0; i < kSplitRows; ++i) {
      const Digit& digit = digits[kSplitDigits * i + j];
      Affine q;
      LookupAffine(&q, rows[i], digit.magnitude);
      NegateYIf(&q.y, digit.negative);
      const u64 qInf = ZeroMask(digit.magnitude), pInf = IsZero(acc.z);
      Jacobian sum;
      Fe h, rr;
      AddAffineCore(&sum, &h, &rr, acc, q);
      bad |= IsZero(h) & ~pInf & ~qInf;
      const Jacobian qj = {q.x, q.y, FOne()};
      SelectPoint(&sum, qj, sum, pInf);
      SelectPoint(&acc, acc, sum, qInf);
    }
  }
  *r = acc;
  *exceptional = bad;
}

}  // namespace
}  // namespace quorbel
