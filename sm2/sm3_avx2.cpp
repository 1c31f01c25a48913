// SPDX-License-Identifier: BSD-2-Clause
// SM3 compression for x86-64 CPUs with AVX2 and BMI2, chosen at run time; the rest of the
// library is built without -mavx2.
//
// The rounds are bound by the latency of the E chain (seven dependent operations a round from
// round 16 on, six before, when the A chain has no slack either) and close behind it by how
// many operations the core can issue, so the general registers do nothing but the rounds,
// each written out in the order its chain needs it and with as few operations as the chains
// allow: 21 a round before round 16, 23 after, no moves. The message expansion runs in vector
// registers for two blocks at once, one block in each 128-bit lane, which halves its cost per
// block, and it is spread thinly over the rounds instead of standing ahead of them. A call of
// one block alone, as most of SM2's digests make, has nothing to hide its expansion behind:
// the scalar rounds, which expand four words ahead of their use, finish it sooner.
#include "sm2/sm3_paths.h"

#ifdef QUORBEL_SM3_X86

#include <immintrin.h>

#include <cstddef>

#define SM3_TARGET __attribute__((target("avx2,bmi,bmi2")))
// The helpers of the rounds: the rounds keep the state in fixed registers, which a call
// between two of them would clobber unseen, so every helper is built into its caller.
#define SM3_INLINE SM3_TARGET inline __attribute__((always_inline))

namespace quorbel {

namespace {

// The expanded words of two blocks. Group i holds W[4i..4i+3] of the first block, then those
// of the second; wp group i is W'[4i..4i+3] = W group i ^ W group i + 1. The rounds read
// them from here; the expansion itself keeps its last four groups in registers. The vector
// accesses do not rely on 32-byte alignment, which 64-bit Windows does not give the stack.
struct PairWords {
  std::uint32_t w[17][8];
  std::uint32_t wp[16][8];
};

// The last four word groups worked out, oldest first.
struct Window {
  __m256i x0, x1, x2, x3;
};

constexpr int kWpOffset = offsetof(PairWords, wp) / 4;  // in words from w

template <int n>
SM3_INLINE __m256i Rol(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

SM3_INLINE __m256i Xor3(__m256i a, __m256i b, __m256i c) {
  return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
}

SM3_INLINE void Store(std::uint32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// Rotating each word left by 8 is a byte shuffle: one operation instead of three.
SM3_INLINE __m256i Rol8(__m256i x) {
  const __m256i rol8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0,
                                        1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(x, rol8);
}

// P1(x) = x ^ (x <<< 15) ^ (x <<< 23), the last rotation taken from the one before.
SM3_INLINE __m256i P1(__m256i x) {
  const __m256i r15 = Rol<15>(x);
  return Xor3(x, r15, Rol8(r15));
}

// An expansion step is cut into four parts, one after each of four rounds: a run of thirty
// vector operations at once holds up the issue of the rounds beside it, a few at a time do
// not. SM3_PIN ends a part: it makes the value it names due there, which keeps the compiler
// from gathering the parts back together.
#define SM3_PIN(v) __asm__ volatile("" : "+x"(v))

// What a step carries from one part to the next.
struct Partial {
  __m256i t, u;
};

// Word group i of both blocks from the window (groups i-4..i-1), and W' group i-1; the window
// moves on by one group in the last part. In each lane, W[j+3] needs W[j] itself, so lane word
// 3 is first computed without it and then corrected: P1 is linear over XOR, so the missing
// term is P1(W[j] <<< 15).
template <int kPart>
SM3_INLINE void ExpandPart(PairWords& p, int i, Window& x, Partial& s) {
  if constexpr (kPart == 0) {
    const __m256i w9 = _mm256_alignr_epi8(x.x2, x.x1, 12);  // W[j-9..j-6]
    const __m256i w3 = _mm256_srli_si256(x.x3, 4);          // W[j-3..j-1], 0
    s.t = Xor3(x.x0, w9, Rol<15>(w3));
    SM3_PIN(s.t);
  } else if constexpr (kPart == 1) {
    const __m256i w13 = _mm256_alignr_epi8(x.x1, x.x0, 12);  // W[j-13..j-10]
    s.t = _mm256_xor_si256(P1(s.t), Rol<7>(w13));
    SM3_PIN(s.t);
  } else if constexpr (kPart == 2) {
    const __m256i w6 = _mm256_alignr_epi8(x.x3, x.x2, 8);  // W[j-6..j-3]
    s.t = _mm256_xor_si256(s.t, w6);
    s.u = Rol<15>(_mm256_slli_si256(s.t, 12));  // W[j] <<< 15 in word 3 of each lane
    SM3_PIN(s.t);
    SM3_PIN(s.u);
  } else {
    const __m256i t = _mm256_xor_si256(s.t, P1(s.u));
    Store(p.w[i], t);
    Store(p.wp[i - 1], _mm256_xor_si256(x.x3, t));
    x.x0 = x.x1, x.x1 = x.x2, x.x2 = x.x3, x.x3 = t;
  }
}

SM3_INLINE void ExpandGroup(PairWords& p, int i, Window& x) {
  Partial s;
  ExpandPart<0>(p, i, x, s);
  ExpandPart<1>(p, i, x, s);
  ExpandPart<2>(p, i, x, s);
  ExpandPart<3>(p, i, x, s);
}

// Word group kPart of two blocks (the same block twice when there is only one) and W' group
// kPart - 1; after the four parts the window is groups 0..3.
template <int kPart>
SM3_INLINE void LoadPart(PairWords& p, const std::uint8_t* first, const std::uint8_t* second,
                         Window& x) {
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                        1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * kPart));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * kPart));
  const __m256i g = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), swap);
  Store(p.w[kPart], g);
  if constexpr (kPart == 0) x.x0 = g;
  if constexpr (kPart == 1) Store(p.wp[0], _mm256_xor_si256(x.x0, g)), x.x1 = g;
  if constexpr (kPart == 2) Store(p.wp[1], _mm256_xor_si256(x.x1, g)), x.x2 = g;
  if constexpr (kPart == 3) Store(p.wp[2], _mm256_xor_si256(x.x2, g)), x.x3 = g;
}

SM3_INLINE void LoadPair(PairWords& p, const std::uint8_t* first, const std::uint8_t* second,
                         Window& x) {
  LoadPart<0>(p, first, second, x);
  LoadPart<1>(p, first, second, x);
  LoadPart<2>(p, first, second, x);
  LoadPart<3>(p, first, second, x);
}

// One round. Each round reads B and F for the last time: B <<< 9 and F <<< 19, the next C
// and G, go to the two spare registers X and Y, and B and F themselves are worked on in place
// as FF's and GG's scratch. The new A lands in D and the new E in H. So the ten registers
// move on by a cycle of five rounds, which SM3_R0..SM3_R4 below name, and no value is ever
// copied. The E chain (SS1, TT2, P0) comes first, in the order it needs its operations; the
// A side, which has slack from round 16 on, and the rotations, which nothing waits for soon,
// come after. W_j and W'_j are read from the block's lane of the word table.
#define SM3_WORD(j) (((j) >> 2) * 8 + ((j)&3))
#define SM3_ROUND(j, FF, A, B, C, D, X, E, F, G, H, Y)                                        \
  do {                                                                                        \
    std::uint32_t t0, t1;                                                                     \
    __asm__("rorxl $20, %[a], %[t0]\n\t" /* a12 = A <<< 12 */                                 \
            SM3_SS1_##FF                                                                      \
            "rorxl $25, %[t1], %[t1]\n\t" /* SS1 */                                           \
            "addl %[wj], %[h]\n\t"                                                            \
            "rorxl $13, %[f], %[y]\n\t" /* the next G */                                      \
            SM3_GG_##FF                                                                       \
            "addl %[t1], %[h]\n\t"  /* TT2 */                                                 \
            "xorl %[t1], %[t0]\n\t" /* SS2 */                                                 \
            "rorxl $23, %[h], %[t1]\n\t"                                                      \
            "xorl %[h], %[t1]\n\t"                                                            \
            "rorxl $15, %[h], %[h]\n\t"                                                       \
            "xorl %[t1], %[h]\n\t" /* P0(TT2), the new E */                                   \
            "addl %[wpj], %[d]\n\t"                                                           \
            "rorxl $23, %[b], %[x]\n\t"    /* the next C */                                   \
            SM3_FF_##FF "addl %[t0], %[d]" /* TT1, the new A */                               \
            : [b] "+r"(B), [d] "+r"(D), [f] "+r"(F), [h] "+r"(H), [x] "=&r"(X), [y] "=&r"(Y), \
              [t0] "=&r"(t0), [t1] "=&r"(t1)                                                  \
            : [a] "r"(A), [c] "r"(C), [e] "r"(E), [g] "r"(G), [wj] "m"(words[SM3_WORD(j)]),   \
              [wpj] "m"(words[kWpOffset + SM3_WORD(j)]),                                      \
              [tj] "i"(static_cast<std::int32_t>(kSm3T.t[j])));                               \
  } while (0)

// SS1's sum: before round 16 the A chain has no slack, so A <<< 12 meets T_j first and E
// last, one operation from SS1; after it, a three-part address sum, which takes no longer
// than the E chain's own two GG operations beside it.
#define SM3_SS1_Ff0                \
  "leal %c[tj](%q[t0]), %[t1]\n\t" \
  "addl %[e], %[t1]\n\t"
#define SM3_SS1_Ff1 "leal %c[tj](%q[t0],%q[e]), %[t1]\n\t"
// Rounds 0..15: GG = E ^ F ^ G and FF = A ^ B ^ C, the newest value last; each is added
// into H or D.
#define SM3_GG_Ff0      \
  "xorl %[g], %[f]\n\t" \
  "xorl %[e], %[f]\n\t" \
  "addl %[f], %[h]\n\t"
#define SM3_FF_Ff0      \
  "xorl %[c], %[b]\n\t" \
  "xorl %[a], %[b]\n\t" \
  "addl %[b], %[d]\n\t"
// Rounds 16..63: GG = G ^ (E & (F ^ G)), two operations from E. FF, the majority of A, B and
// C, is A where B and C differ and C where they agree: (A & v) + (C & ~v) with v = B ^ C, the
// two halves having no bit in common; t1 is free again once P0 is done.
#define SM3_GG_Ff1      \
  "xorl %[g], %[f]\n\t" \
  "andl %[e], %[f]\n\t" \
  "xorl %[g], %[f]\n\t" \
  "addl %[f], %[h]\n\t"
#define SM3_FF_Ff1              \
  "xorl %[c], %[b]\n\t"         \
  "andnl %[c], %[b], %[t1]\n\t" \
  "andl %[a], %[b]\n\t"         \
  "addl %[t1], %[d]\n\t"        \
  "addl %[b], %[d]\n\t"

// The registers of round 5k + i, as (A, B, C, D, X) and (E, F, G, H, Y): a round takes
// (A, B, C, D, X) to (D, A, X, C, B), and five rounds bring each register back.
#define SM3_R0(j, FF) SM3_ROUND(j, FF, r0, r1, r2, r3, r4, s0, s1, s2, s3, s4)
#define SM3_R1(j, FF) SM3_ROUND(j, FF, r3, r0, r4, r2, r1, s3, s0, s4, s2, s1)
#define SM3_R2(j, FF) SM3_ROUND(j, FF, r2, r3, r1, r4, r0, s2, s3, s1, s4, s0)
#define SM3_R3(j, FF) SM3_ROUND(j, FF, r4, r2, r0, r1, r3, s4, s2, s0, s1, s3)
#define SM3_R4(j, FF) SM3_ROUND(j, FF, r1, r4, r3, r0, r2, s1, s4, s3, s0, s2)

// Rounds j..j + 3 with the registers of p0..p3, each followed by a part of step k.
#define SM3_ROUNDS4(j, FF, p0, p1, p2, p3, STEP, k) \
  SM3_R##p0((j) + 0, FF);                           \
  STEP(k, 0);                                       \
  SM3_R##p1((j) + 1, FF);                           \
  STEP(k, 1);                                       \
  SM3_R##p2((j) + 2, FF);                           \
  STEP(k, 2);                                       \
  SM3_R##p3((j) + 3, FF);                           \
  STEP(k, 3)

// Twenty rounds, a whole cycle of the registers, with expansion steps k..k + 4; FF1 is the
// function of the last four of them.
#define SM3_ROUNDS20(j, FF0, FF1, k, STEP)               \
  SM3_ROUNDS4((j) + 0, FF0, 0, 1, 2, 3, STEP, (k) + 0);  \
  SM3_ROUNDS4((j) + 4, FF0, 4, 0, 1, 2, STEP, (k) + 1);  \
  SM3_ROUNDS4((j) + 8, FF0, 3, 4, 0, 1, STEP, (k) + 2);  \
  SM3_ROUNDS4((j) + 12, FF0, 2, 3, 4, 0, STEP, (k) + 3); \
  SM3_ROUNDS4((j) + 16, FF1, 1, 2, 3, 4, STEP, (k) + 4)

// The 64 rounds of one block, with expansion step k beside rounds 4k..4k + 3.
#define SM3_ROUNDS64(STEP)              \
  SM3_ROUNDS20(0, Ff0, Ff1, 0, STEP);   \
  SM3_ROUNDS20(20, Ff1, Ff1, 5, STEP);  \
  SM3_ROUNDS20(40, Ff1, Ff1, 10, STEP); \
  SM3_ROUNDS4(60, Ff1, 0, 1, 2, 3, STEP, 15)

}  // namespace

// Blocks go by pairs, one in each lane of the word table (a last odd block fills both lanes).
// Beside the rounds of the second block of a pair, the next pair is loaded and its groups
// 4..10 worked out; beside the first block, its pair's groups 11..16, each at least 12 rounds
// before it is read. So the steps stand eight rounds apart, a part after every second round:
// each waits on the one before through the window for about as long as four rounds take, and
// on a core shared with another thread, four rounds apart cost the rounds more. Every step is
// unconditional: after the last pair the next one is a copy of it, which nothing reads. No
// branch or reload sits between the rounds.
SM3_TARGET
void Sm3CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
  if (count == 1) return Sm3CompressPortable(state, blocks, 1);
  PairWords table[2];
  PairWords* current = &table[0];
  PairWords* next = &table[1];
  Window x;
  Partial partial;
  LoadPair(*current, blocks, count > 1 ? blocks + 64 : blocks, x);
  for (int i = 4; i < 11; ++i) ExpandGroup(*current, i, x);

  // The state in ten fixed registers, A's side in r0..r4 and E's in s0..s4, in the order of
  // round 0 at the start of each block (r4 and s4 are the spares). They are fixed so that
  // the compiler, which would otherwise keep a cycle of four, follows the rounds' cycle of
  // five without copies; the rest of the registers are left to it. A fixed register is not
  // kept from other uses, so nothing from here to the end of the rounds calls a function or
  // takes an operation bound to one of these registers (a shift by %cl, a division).
  register std::uint32_t r0 asm("eax") = state[0];
  register std::uint32_t r1 asm("ebx") = state[1];
  register std::uint32_t r2 asm("ecx") = state[2];
  register std::uint32_t r3 asm("edx") = state[3];
  register std::uint32_t r4 asm("esi");
  register std::uint32_t s0 asm("edi") = state[4];
  register std::uint32_t s1 asm("r8") = state[5];
  register std::uint32_t s2 asm("r9") = state[6];
  register std::uint32_t s3 asm("r10") = state[7];
  register std::uint32_t s4 asm("r11");
  // After 64 rounds the registers stand in the order of round 4 (64 = 4 mod 5): the block's
  // chaining value goes back to those of round 0.
#define SM3_FEED_FORWARD()                                                      \
  do {                                                                          \
    const std::uint32_t na = r1 ^ a0, nb = r4 ^ b0, nc = r3 ^ c0, nd = r0 ^ d0; \
    const std::uint32_t ne = s1 ^ e0, nf = s4 ^ f0, ng = s3 ^ g0, nh = s0 ^ h0; \
    r0 = na, r1 = nb, r2 = nc, r3 = nd, s0 = ne, s1 = nf, s2 = ng, s3 = nh;     \
  } while (0)
#define SM3_AT(k, part) (4 * (k) + (part))
  for (;;) {
    {
      const std::uint32_t* words = current->w[0];
      const std::uint32_t a0 = r0, b0 = r1, c0 = r2, d0 = r3, e0 = s0, f0 = s1, g0 = s2, h0 = s3;
// Round r of the block is 4k + part; a part of a step follows every even round.
#define SM3_STEP_FIRST(k, part)                                                              \
  (SM3_AT(k, part) % 2 == 0 && SM3_AT(k, part) < 48                                          \
       ? ExpandPart<SM3_AT(k, part) % 8 / 2>(*current, 11 + SM3_AT(k, part) / 8, x, partial) \
       : void())
      SM3_ROUNDS64(SM3_STEP_FIRST);
#undef SM3_STEP_FIRST
      SM3_FEED_FORWARD();
    }
    if (count == 1) break;
    {
      // The next pair, or this one again when there is none.
      const std::uint8_t* third = count > 2 ? blocks + 128 : blocks;
      const std::uint8_t* fourth = count > 3 ? blocks + 192 : count > 2 ? third : blocks + 64;
      // The pair after next, when it is there, reaches the cache before its turn.
      const std::uint8_t* ahead = count > 5 ? blocks + 256 : blocks;
      const std::uint32_t* words = current->w[0] + 4;
      const std::uint32_t a0 = r0, b0 = r1, c0 = r2, d0 = r3, e0 = s0, f0 = s1, g0 = s2, h0 = s3;
#define SM3_STEP_SECOND(k, part)                                                                       \
  (SM3_AT(k, part) == 0       ? (_mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0),      \
                           _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0), \
                           LoadPart<0>(*next, third, fourth, x))                                 \
   : SM3_AT(k, part) % 2 == 1 ? void()                                                                 \
   : SM3_AT(k, part) < 8      ? LoadPart<SM3_AT(k, part) / 2 % 4>(*next, third, fourth, x)             \
                              : ExpandPart<SM3_AT(k, part) % 8 / 2>(                                   \
                               *next, 4 + (SM3_AT(k, part) - 8) / 8 % 7, x, partial))
      SM3_ROUNDS64(SM3_STEP_SECOND);
#undef SM3_STEP_SECOND
      SM3_FEED_FORWARD();
    }
    blocks += 128;
    count -= 2;
    if (count == 0) break;
    PairWords* const done = current;
    current = next;
    next = done;
  }
  state[0] = r0, state[1] = r1, state[2] = r2, state[3] = r3;
  state[4] = s0, state[5] = s1, state[6] = s2, state[7] = s3;
}

bool Sm3Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

#undef SM3_AT
#undef SM3_FEED_FORWARD
#undef SM3_ROUNDS64
#undef SM3_ROUNDS20
#undef SM3_ROUNDS4
#undef SM3_R4
#undef SM3_R3
#undef SM3_R2
#undef SM3_R1
#undef SM3_R0
#undef SM3_FF_Ff1
#undef SM3_GG_Ff1
#undef SM3_FF_Ff0
#undef SM3_GG_Ff0
#undef SM3_SS1_Ff1
#undef SM3_SS1_Ff0
#undef SM3_ROUND
#undef SM3_WORD
#undef SM3_PIN
#undef SM3_INLINE
#undef SM3_TARGET

}  // namespace quorbel

#endif  // QUORBEL_SM3_X86
