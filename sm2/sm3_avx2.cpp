// SPDX-License-Identifier: BSD-2-Clause
// SM3 compression for x86-64 CPUs with AVX2 and BMI2, chosen at run time; the rest of the
// library is built without -mavx2.
//
// The rounds are bound by the latency of the E chain (seven dependent operations a round from
// round 16 on, six before) and close behind it by how many operations the core can issue, so
// the general registers do nothing but the rounds, each written out in the order its chain
// needs it. The message expansion runs in vector registers for two blocks at once, one block
// in each 128-bit lane, which halves its cost per block, and it is spread thinly over the
// rounds instead of standing ahead of them. A call of one block alone, as most of SM2's
// digests make, has nothing to hide its expansion behind: the scalar rounds, which expand
// four words ahead of their use, finish it sooner.
#include "sm2/sm3_paths.h"

#ifdef QUORBEL_SM3_X86

#include <immintrin.h>

#include <cstddef>

#define SM3_TARGET __attribute__((target("avx2,bmi,bmi2")))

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
SM3_TARGET inline __m256i Rol(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

SM3_TARGET inline __m256i Xor3(__m256i a, __m256i b, __m256i c) {
  return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
}

SM3_TARGET inline void Store(std::uint32_t* p, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// Rotating each word left by 8 is a byte shuffle: one operation instead of three.
SM3_TARGET inline __m256i Rol8(__m256i x) {
  const __m256i rol8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0,
                                        1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(x, rol8);
}

// P1(x) = x ^ (x <<< 15) ^ (x <<< 23), the last rotation taken from the one before.
SM3_TARGET inline __m256i P1(__m256i x) {
  const __m256i r15 = Rol<15>(x);
  return Xor3(x, r15, Rol8(r15));
}

// Word group i of both blocks from the window (groups i-4..i-1), and W' group i-1; the window
// moves on by one group. In each lane, W[j+3] needs W[j] itself, so lane word 3 is first
// computed without it and then corrected: P1 is linear over XOR, so the missing term is
// P1(W[j] <<< 15).
SM3_TARGET inline void ExpandGroup(PairWords& p, int i, Window& x) {
  const __m256i w9 = _mm256_alignr_epi8(x.x2, x.x1, 12);   // W[j-9..j-6]
  const __m256i w3 = _mm256_srli_si256(x.x3, 4);           // W[j-3..j-1], 0
  const __m256i w13 = _mm256_alignr_epi8(x.x1, x.x0, 12);  // W[j-13..j-10]
  const __m256i w6 = _mm256_alignr_epi8(x.x3, x.x2, 8);    // W[j-6..j-3]
  __m256i t = P1(Xor3(x.x0, w9, Rol<15>(w3)));
  t = Xor3(t, Rol<7>(w13), w6);
  const __m256i w0 = _mm256_slli_si256(t, 12);  // W[j] in word 3 of each lane
  t = _mm256_xor_si256(t, P1(Rol<15>(w0)));
  Store(p.w[i], t);
  Store(p.wp[i - 1], _mm256_xor_si256(x.x3, t));
  x.x0 = x.x1, x.x1 = x.x2, x.x2 = x.x3, x.x3 = t;
}

// Word groups 0..3 of two blocks (the same block twice when there is only one) and W' groups
// 0..2; the window becomes groups 0..3.
SM3_TARGET inline void LoadPair(PairWords& p, const std::uint8_t* first, const std::uint8_t* second,
                                Window& x) {
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                        1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  __m256i g[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
    g[i] = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), swap);
    Store(p.w[i], g[i]);
  }
  for (int i = 0; i < 3; ++i) Store(p.wp[i], _mm256_xor_si256(g[i], g[i + 1]));
  x.x0 = g[0], x.x1 = g[1], x.x2 = g[2], x.x3 = g[3];
}

// One round, registers renamed instead of moved: the new A lands in D and the new E in H; B
// and F are rotated in place. W_j and W'_j are read from the block's lane of the word table.
// The E chain (E, SS1, TT2, P0) comes first, in the order it needs its operations; the A
// side, which has slack, and the rotations of B and F, which nothing waits for, come last.
#define SM3_WORD(j) (((j) >> 2) * 8 + ((j)&3))
#define SM3_ROUND(j, FF, A, B, C, D, E, F, G, H)                                              \
  do {                                                                                        \
    std::uint32_t t0, t1, t2, t3;                                                             \
    __asm__(                                                                                  \
        "rorxl $20, %[a], %[t0]\n\t"     /* a12 = A <<< 12 */                                 \
        "leal %c[tj](%q[t0]), %[t1]\n\t" /* a12 + T_j */                                      \
        "addl %[wj], %[h]\n\t"                                                                \
        "addl %[e], %[t1]\n\t"                                                                \
        "rorxl $25, %[t1], %[t1]\n\t" /* SS1 */                                               \
        SM3_GG_##FF                                                                           \
        "addl %[t1], %[h]\n\t" /* TT2 */                                                      \
        "rorxl $23, %[h], %[t2]\n\t"                                                          \
        "rorxl $15, %[h], %[t3]\n\t"                                                          \
        "xorl %[t2], %[h]\n\t"                                                                \
        "xorl %[t3], %[h]\n\t"  /* P0(TT2), the new E */                                      \
        "xorl %[t1], %[t0]\n\t" /* SS2 */                                                     \
        "addl %[wpj], %[d]\n\t" SM3_FF_##FF                                                   \
        "addl %[t0], %[d]\n\t" /* TT1, the new A */                                           \
        "rorxl $23, %[b], %[b]\n\t"                                                           \
        "rorxl $13, %[f], %[f]"                                                               \
        : [b] "+r"(B), [d] "+r"(D), [f] "+r"(F), [h] "+r"(H), [t0] "=&r"(t0), [t1] "=&r"(t1), \
          [t2] "=&r"(t2), [t3] "=&r"(t3)                                                      \
        : [a] "r"(A), [c] "r"(C), [e] "r"(E), [g] "r"(G), [wj] "m"(words[SM3_WORD(j)]),       \
          [wpj] "m"(words[kWpOffset + SM3_WORD(j)]),                                          \
          [tj] "i"(static_cast<std::int32_t>(kSm3T.t[j])));                                   \
  } while (0)

// Rounds 0..15: GG = E ^ F ^ G and FF = A ^ B ^ C, the newest value last; each is added
// into H or D.
#define SM3_GG_Ff0       \
  "movl %[f], %[t2]\n\t" \
  "xorl %[g], %[t2]\n\t" \
  "xorl %[e], %[t2]\n\t" \
  "addl %[t2], %[h]\n\t"
#define SM3_FF_Ff0       \
  "movl %[b], %[t3]\n\t" \
  "xorl %[c], %[t3]\n\t" \
  "xorl %[a], %[t3]\n\t" \
  "addl %[t3], %[d]\n\t"
// Rounds 16..63: GG = (E & F) | (~E & G) and FF = (B & C) | (A & (B ^ C)). The two halves of
// each have no bit in common, so each half is added on its own: the halves of GG are both one
// operation from E.
#define SM3_GG_Ff1              \
  "andnl %[g], %[e], %[t2]\n\t" \
  "movl %[f], %[t3]\n\t"        \
  "andl %[e], %[t3]\n\t"        \
  "addl %[t2], %[h]\n\t"        \
  "addl %[t3], %[h]\n\t"
#define SM3_FF_Ff1       \
  "movl %[b], %[t2]\n\t" \
  "andl %[c], %[t2]\n\t" \
  "movl %[b], %[t3]\n\t" \
  "xorl %[c], %[t3]\n\t" \
  "andl %[a], %[t3]\n\t" \
  "addl %[t2], %[d]\n\t" \
  "addl %[t3], %[d]\n\t"

#define SM3_ROUNDS4(j, FF)                        \
  SM3_ROUND((j) + 0, FF, a, b, c, d, e, f, g, h); \
  SM3_ROUND((j) + 1, FF, d, a, b, c, h, e, f, g); \
  SM3_ROUND((j) + 2, FF, c, d, a, b, g, h, e, f); \
  SM3_ROUND((j) + 3, FF, b, c, d, a, f, g, h, e)

// The 64 rounds of one block, with expansion step k after round 4k + 3.
#define SM3_ROUNDS64(STEP) \
  SM3_ROUNDS4(0, Ff0);     \
  STEP(0);                 \
  SM3_ROUNDS4(4, Ff0);     \
  STEP(1);                 \
  SM3_ROUNDS4(8, Ff0);     \
  STEP(2);                 \
  SM3_ROUNDS4(12, Ff0);    \
  STEP(3);                 \
  SM3_ROUNDS4(16, Ff1);    \
  STEP(4);                 \
  SM3_ROUNDS4(20, Ff1);    \
  STEP(5);                 \
  SM3_ROUNDS4(24, Ff1);    \
  STEP(6);                 \
  SM3_ROUNDS4(28, Ff1);    \
  STEP(7);                 \
  SM3_ROUNDS4(32, Ff1);    \
  STEP(8);                 \
  SM3_ROUNDS4(36, Ff1);    \
  STEP(9);                 \
  SM3_ROUNDS4(40, Ff1);    \
  STEP(10);                \
  SM3_ROUNDS4(44, Ff1);    \
  STEP(11);                \
  SM3_ROUNDS4(48, Ff1);    \
  STEP(12);                \
  SM3_ROUNDS4(52, Ff1);    \
  STEP(13);                \
  SM3_ROUNDS4(56, Ff1);    \
  SM3_ROUNDS4(60, Ff1)

}  // namespace

// Blocks go by pairs, one in each lane of the word table (a last odd block fills both lanes).
// Beside the rounds of the first block of a pair, the pair's groups 7..16 are worked out, each
// at least 20 rounds before it is read; beside the second block, the next pair is loaded and
// its groups 4..6 worked out. So a lone block has only three groups worked out ahead of its
// rounds. Every step is unconditional: after the last pair the next one is a copy of it, which
// nothing reads. No branch or reload sits between the rounds.
SM3_TARGET
void Sm3CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
  if (count == 1) return Sm3CompressPortable(state, blocks, 1);
  PairWords table[2];
  PairWords* current = &table[0];
  PairWords* next = &table[1];
  Window x;
  LoadPair(*current, blocks, count > 1 ? blocks + 64 : blocks, x);
  for (int i = 4; i < 7; ++i) ExpandGroup(*current, i, x);

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (;;) {
    {
      const std::uint32_t* words = current->w[0];
      const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
#define SM3_STEP_FIRST(k) ((k) < 10 ? ExpandGroup(*current, 7 + (k), x) : void())
      SM3_ROUNDS64(SM3_STEP_FIRST);
#undef SM3_STEP_FIRST
      a ^= a0, b ^= b0, c ^= c0, d ^= d0;
      e ^= e0, f ^= f0, g ^= g0, h ^= h0;
    }
    if (count == 1) break;
    {
      // The next pair, or this one again when there is none.
      const std::uint8_t* third = count > 2 ? blocks + 128 : blocks;
      const std::uint8_t* fourth = count > 3 ? blocks + 192 : count > 2 ? third : blocks + 64;
      // The pair after next, when it is there, reaches the cache before its turn.
      const std::uint8_t* ahead = count > 5 ? blocks + 256 : blocks;
      const std::uint32_t* words = current->w[0] + 4;
      const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
#define SM3_STEP_SECOND(k)                                                              \
  ((k) == 1    ? (_mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0),      \
               _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0), \
               LoadPair(*next, third, fourth, x))                                    \
   : (k) == 5  ? ExpandGroup(*next, 4, x)                                               \
   : (k) == 9  ? ExpandGroup(*next, 5, x)                                               \
   : (k) == 13 ? ExpandGroup(*next, 6, x)                                               \
               : void())
      SM3_ROUNDS64(SM3_STEP_SECOND);
#undef SM3_STEP_SECOND
      a ^= a0, b ^= b0, c ^= c0, d ^= d0;
      e ^= e0, f ^= f0, g ^= g0, h ^= h0;
    }
    blocks += 128;
    count -= 2;
    if (count == 0) break;
    PairWords* const done = current;
    current = next;
    next = done;
  }
  state[0] = a, state[1] = b, state[2] = c, state[3] = d;
  state[4] = e, state[5] = f, state[6] = g, state[7] = h;
}

bool Sm3Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

#undef SM3_ROUNDS64
#undef SM3_ROUNDS4
#undef SM3_FF_Ff1
#undef SM3_GG_Ff1
#undef SM3_FF_Ff0
#undef SM3_GG_Ff0
#undef SM3_ROUND
#undef SM3_WORD
#undef SM3_TARGET

}  // namespace quorbel

#endif  // QUORBEL_SM3_X86
