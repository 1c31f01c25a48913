// SPDX-License-Identifier: BSD-2-Clause
// The arithmetic of the SM2 curve: the field mod p and the scalars mod n in Montgomery form
// on four 64-bit limbs, Jacobian points (a = -3), and the scalar multiplications built on
// them. Included by one source per instruction set (portable, mulx), each of which gets its
// own copy: everything here has internal linkage, so the copies never merge.
//
// Constant time: everything that may see a secret (field, scalar, the *Ct point operations,
// lookups, recoding) runs the same instructions and touches the same addresses whatever the
// values; selections are masks, never branches or indices. The Var operations branch and are
// only for public values (verification, building tables from public points).
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorbel {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// The field operations are forced inline: as calls they pass every operand through memory.
// Keeps the compiler from turning a mask back into a branch.
inline u64 Barrier(u64 x) {
  __asm__("" : "+r"(x));
  return x;
}
inline u64 ZeroMask(u64 x) {
  return Barrier(0 - ((~x & (x - 1)) >> 63));
}
inline u64 EqualMask(u64 a, u64 b) {
  return ZeroMask(a ^ b);
}

struct Modulus {
  u64 m[4];
  u64 n0;      // -m^-1 mod 2^64
  u64 one[4];  // R mod m, R = 2^256
  u64 r2[4];   // R^2 mod m
};

constexpr u64 NegInverse64(u64 m0) {
  u64 x = 1;
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return 0 - x;
}

// R mod m and R^2 mod m for a modulus above 2^255: R - m, then 256 doublings.
constexpr Modulus MakeModulus(u64 m0, u64 m1, u64 m2, u64 m3) {
  Modulus mod{{m0, m1, m2, m3}, NegInverse64(m0), {}, {}};
  u64 v[4] = {0, 0, 0, 0};
  u128 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = u128(v[i]) - mod.m[i] - borrow;
    v[i] = u64(d);
    borrow = (d >> 64) & 1;
  }
  for (int i = 0; i < 4; ++i) mod.one[i] = v[i];
  for (int step = 0; step < 256; ++step) {
    const u64 top = v[3] >> 63;
    u64 w[4] = {v[0] << 1, (v[1] << 1) | (v[0] >> 63), (v[2] << 1) | (v[1] >> 63),
                (v[3] << 1) | (v[2] >> 63)};
    // 2v < 2m: subtract m once when 2v >= m.
    u64 s[4] = {};
    u128 b = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 d = u128(w[i]) - mod.m[i] - b;
      s[i] = u64(d);
      b = (d >> 64) & 1;
    }
    const bool keep = top == 0 && b == 1;
    for (int i = 0; i < 4; ++i) v[i] = keep ? w[i] : s[i];
  }
  for (int i = 0; i < 4; ++i) mod.r2[i] = v[i];
  return mod;
}

constexpr Modulus kP = MakeModulus(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull,
                                   0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull);
constexpr Modulus kN = MakeModulus(0x53BBF40939D54123ull, 0x7203DF6B21C6052Bull,
                                   0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull);
static_assert(kP.n0 == 1, "p = -1 mod 2^64");

struct Fe {
  u64 v[4];
};

inline void Select(Fe* r, const Fe& a, const Fe& b, u64 maskA) {
  for (int i = 0; i < 4; ++i) r->v[i] = (a.v[i] & maskA) | (b.v[i] & ~maskA);
}
inline u64 IsZero(const Fe& a) {
  return ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}
inline u64 IsEqual(const Fe& a, const Fe& b) {
  return ZeroMask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3]));
}

// (hi:t) - m when that is not negative, else t. Takes any value below 2m.
inline void Reduce(Fe* r, const u64 t[4], u64 hi, const Modulus& M) {
  u64 s[4];
  u128 b = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = u128(t[i]) - M.m[i] - b;
    s[i] = u64(d);
    b = (d >> 64) & 1;
  }
  const u64 keep = Barrier(0 - u64(((u128(hi) - u64(b)) >> 64) & 1));
  for (int i = 0; i < 4; ++i) r->v[i] = (t[i] & keep) | (s[i] & ~keep);
}

#if defined(QUORBEL_SM2_EC_MULX)
// What the assembly reads besides its registers: the operands as memory inputs, so that the
// compiler keeps their stores before it. Clang's sanitizer builds, and GCC without
// optimisation (the frame pointer taken, each address in a register of its own), want a
// register for each such operand and run out; there a memory clobber says the same.
#if defined(__clang__) || !defined(__OPTIMIZE__)
#define QUORBEL_ASM_READS(a, b, M)
#define QUORBEL_ASM_CLOBBERS "cc", "memory"
#else
#define QUORBEL_ASM_READS(a, b, M) , "m"(a), "m"(b), "m"(M)
#define QUORBEL_ASM_CLOBBERS "cc"
#endif

// One word of b: t += a * b[i] on two carry chains (adox for the low halves, adcx for the
// high ones). t is below 2m, so the sum fits in five words.
#define QUORBEL_MULADD(i, A0, A1, A2, A3, A4) \
  "movq " #i                                  \
  "*8(%[b]), %%rdx\n\t"                       \
  "xorl %%eax, %%eax\n\t"                     \
  "mulxq 0(%[a]), %[lo], %[hi]\n\t"           \
  "adoxq %[lo], %[" #A0                       \
  "]\n\t"                                     \
  "adcxq %[hi], %[" #A1                       \
  "]\n\t"                                     \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"           \
  "adoxq %[lo], %[" #A1                       \
  "]\n\t"                                     \
  "adcxq %[hi], %[" #A2                       \
  "]\n\t"                                     \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"          \
  "adoxq %[lo], %[" #A2                       \
  "]\n\t"                                     \
  "adcxq %[hi], %[" #A3                       \
  "]\n\t"                                     \
  "mulxq 24(%[a]), %[lo], %[hi]\n\t"          \
  "adoxq %[lo], %[" #A3                       \
  "]\n\t"                                     \
  "adcxq %[hi], %[" #A4                       \
  "]\n\t"                                     \
  "adoxq %%rax, %[" #A4 "]\n\t"
// t += q * m with q = t0 * n0, then t / 2^64: the result lands in A1..A5.
#define QUORBEL_REDUCE(Q, A0, A1, A2, A3, A4, A5) \
  "movq %[" #A0 "], %%rdx\n\t" Q                  \
  "xorl %%eax, %%eax\n\t"                         \
  "mulxq 0(%[m]), %[lo], %[hi]\n\t"               \
  "adoxq %[lo], %[" #A0                           \
  "]\n\t"                                         \
  "adcxq %[hi], %[" #A1                           \
  "]\n\t"                                         \
  "mulxq 8(%[m]), %[lo], %[hi]\n\t"               \
  "adoxq %[lo], %[" #A1                           \
  "]\n\t"                                         \
  "adcxq %[hi], %[" #A2                           \
  "]\n\t"                                         \
  "mulxq 16(%[m]), %[lo], %[hi]\n\t"              \
  "adoxq %[lo], %[" #A2                           \
  "]\n\t"                                         \
  "adcxq %[hi], %[" #A3                           \
  "]\n\t"                                         \
  "mulxq 24(%[m]), %[lo], %[hi]\n\t"              \
  "adoxq %[lo], %[" #A3                           \
  "]\n\t"                                         \
  "adcxq %[hi], %[" #A4                           \
  "]\n\t"                                         \
  "movq $0, %[" #A5                               \
  "]\n\t"                                         \
  "adoxq %%rax, %[" #A4                           \
  "]\n\t"                                         \
  "adcxq %%rax, %[" #A5                           \
  "]\n\t"                                         \
  "adoxq %%rax, %[" #A5 "]\n\t"

// The same step for p = 2^256 - 2^224 - 2^96 + 2^64 - 1, without multiplications: q = t0
// (p = -1 mod 2^64), and q * p is q at words 1 and 4 less q * 2^32 at words 1-2 and 3-4.
#define QUORBEL_REDUCE_P(A0, A1, A2, A3, A4, A5) \
  "movq %[" #A0                                  \
  "], %%rdx\n\t"                                 \
  "movq %%rdx, %[lo]\n\t"                        \
  "shlq $32, %[lo]\n\t"                          \
  "movq %%rdx, %[hi]\n\t"                        \
  "shrq $32, %[hi]\n\t"                          \
  "movq $0, %[" #A5                              \
  "]\n\t"                                        \
  "addq %%rdx, %[" #A1                           \
  "]\n\t"                                        \
  "adcq $0, %[" #A2                              \
  "]\n\t"                                        \
  "adcq $0, %[" #A3                              \
  "]\n\t"                                        \
  "adcq %%rdx, %[" #A4                           \
  "]\n\t"                                        \
  "adcq $0, %[" #A5                              \
  "]\n\t"                                        \
  "subq %[lo], %[" #A1                           \
  "]\n\t"                                        \
  "sbbq %[hi], %[" #A2                           \
  "]\n\t"                                        \
  "sbbq %[lo], %[" #A3                           \
  "]\n\t"                                        \
  "sbbq %[hi], %[" #A4                           \
  "]\n\t"                                        \
  "sbbq $0, %[" #A5 "]\n\t"

// Mod p: the multiplication rows as for any modulus, the reductions above.
#define QUORBEL_MONT_BODY_P \
  "movq 0(%[b]), %%rdx\n\t"                \
  "mulxq 0(%[a]), %[r0], %[r1]\n\t"        \
  "mulxq 8(%[a]), %[lo], %[r2]\n\t"        \
  "addq %[lo], %[r1]\n\t"                  \
  "mulxq 16(%[a]), %[lo], %[r3]\n\t"       \
  "adcq %[lo], %[r2]\n\t"                  \
  "mulxq 24(%[a]), %[lo], %[r4]\n\t"       \
  "adcq %[lo], %[r3]\n\t"                  \
  "adcq $0, %[r4]\n\t"                     \
  QUORBEL_REDUCE_P(r0, r1, r2, r3, r4, r5) \
  QUORBEL_MULADD(1, r1, r2, r3, r4, r5)    \
  QUORBEL_REDUCE_P(r1, r2, r3, r4, r5, r0) \
  QUORBEL_MULADD(2, r2, r3, r4, r5, r0)    \
  QUORBEL_REDUCE_P(r2, r3, r4, r5, r0, r1) \
  QUORBEL_MULADD(3, r3, r4, r5, r0, r1)    \
  QUORBEL_REDUCE_P(r3, r4, r5, r0, r1, r2) \
  "movq %[r4], %[lo]\n\t"                  \
  "movq %[r5], %[hi]\n\t"                  \
  "movq %[r0], %%rax\n\t"                  \
  "movq %[r1], %%rdx\n\t"                  \
  "subq 0(%[m]), %[lo]\n\t"                \
  "sbbq 8(%[m]), %[hi]\n\t"                \
  "sbbq 16(%[m]), %%rax\n\t"               \
  "sbbq 24(%[m]), %%rdx\n\t"               \
  "sbbq $0, %[r2]\n\t"                     \
  "cmovcq %[r4], %[lo]\n\t"                \
  "cmovcq %[r5], %[hi]\n\t"                \
  "cmovcq %[r0], %%rax\n\t"                \
  "cmovcq %[r1], %%rdx\n\t"

// The whole multiplication; the accumulator's registers rotate by one word per round.
#define QUORBEL_MONT_BODY(Q) \
  "movq 0(%[b]), %%rdx\n\t"                  \
  "mulxq 0(%[a]), %[r0], %[r1]\n\t"          \
  "mulxq 8(%[a]), %[lo], %[r2]\n\t"          \
  "addq %[lo], %[r1]\n\t"                    \
  "mulxq 16(%[a]), %[lo], %[r3]\n\t"         \
  "adcq %[lo], %[r2]\n\t"                    \
  "mulxq 24(%[a]), %[lo], %[r4]\n\t"         \
  "adcq %[lo], %[r3]\n\t"                    \
  "adcq $0, %[r4]\n\t"                       \
  QUORBEL_REDUCE(Q, r0, r1, r2, r3, r4, r5)  \
  QUORBEL_MULADD(1, r1, r2, r3, r4, r5)      \
  QUORBEL_REDUCE(Q, r1, r2, r3, r4, r5, r0)  \
  QUORBEL_MULADD(2, r2, r3, r4, r5, r0)      \
  QUORBEL_REDUCE(Q, r2, r3, r4, r5, r0, r1)  \
  QUORBEL_MULADD(3, r3, r4, r5, r0, r1)      \
  QUORBEL_REDUCE(Q, r3, r4, r5, r0, r1, r2)  \
  "movq %[r4], %[lo]\n\t"                    \
  "movq %[r5], %[hi]\n\t"                    \
  "movq %[r0], %%rax\n\t"                    \
  "movq %[r1], %%rdx\n\t"                    \
  "subq 0(%[m]), %[lo]\n\t"                  \
  "sbbq 8(%[m]), %[hi]\n\t"                  \
  "sbbq 16(%[m]), %%rax\n\t"                 \
  "sbbq 24(%[m]), %%rdx\n\t"                 \
  "sbbq $0, %[r2]\n\t"                       \
  "cmovcq %[r4], %[lo]\n\t"                  \
  "cmovcq %[r5], %[hi]\n\t"                  \
  "cmovcq %[r0], %%rax\n\t"                  \
  "cmovcq %[r1], %%rdx\n\t"

// Montgomery multiplication on mulx/adcx/adox; mod p the reduction needs no multiplication.
__attribute__((always_inline)) inline void MontMulMulx(Fe* r, const Fe& a, const Fe& b,
                                                       const Modulus& M) {
  u64 r0, r1, r2, r3, r4, r5, lo, hi, t2, t3;
  if (M.n0 == 1) {
    __asm__(QUORBEL_MONT_BODY_P
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
              [r5] "=&r"(r5), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&a"(t2), "=&d"(t3)
            : [a] "r"(a.v), [b] "r"(b.v), [m] "r"(&M)QUORBEL_ASM_READS(a, b, M)
            : QUORBEL_ASM_CLOBBERS);
  } else {
    __asm__(QUORBEL_MONT_BODY("imulq 32(%[m]), %%rdx\n\t")
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
              [r5] "=&r"(r5), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&a"(t2), "=&d"(t3)
            : [a] "r"(a.v), [b] "r"(b.v), [m] "r"(&M)QUORBEL_ASM_READS(a, b, M)
            : QUORBEL_ASM_CLOBBERS);
  }
  (void)r3;
  r->v[0] = lo;
  r->v[1] = hi;
  r->v[2] = t2;
  r->v[3] = t3;
}
// One reduction round mod p on a four-word accumulator (q = A0): A0 + q p has a zero low
// word, and the rest lands in A1 A2 A3 A0. Below 2^256 throughout, so no fifth word.
#define QUORBEL_SQR_REDUCE_P(A0, A1, A2, A3) \
  "movq %[" #A0                              \
  "], %%rdx\n\t"                             \
  "movq %%rdx, %[lo]\n\t"                    \
  "shlq $32, %[lo]\n\t"                      \
  "movq %%rdx, %[hi]\n\t"                    \
  "shrq $32, %[hi]\n\t"                      \
  "addq %%rdx, %[" #A1                       \
  "]\n\t"                                    \
  "adcq $0, %[" #A2                          \
  "]\n\t"                                    \
  "adcq $0, %[" #A3                          \
  "]\n\t"                                    \
  "adcq $0, %[" #A0                          \
  "]\n\t"                                    \
  "subq %[lo], %[" #A1                       \
  "]\n\t"                                    \
  "sbbq %[hi], %[" #A2                       \
  "]\n\t"                                    \
  "sbbq %[lo], %[" #A3                       \
  "]\n\t"                                    \
  "sbbq %[hi], %[" #A0 "]\n\t"

// a^2 R^-1 mod p: the six cross products once and doubled, the four squares, then the low
// half reduced and the high half added, about two thirds of a multiplication's work.
__attribute__((always_inline)) inline void MontSqrMulxP(Fe* r, const Fe& a) {
  u64 r0, r1, r2, r3, r4, r5, r6, r7, lo, hi, t;
  __asm__(
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[r1], %[r2]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "addq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "addq %[lo], %[r3]\n\t"
      "adcq %[hi], %[r4]\n\t"
      "mulxq 24(%[a]), %[lo], %[r5]\n\t"
      "adcq $0, %[r5]\n\t"
      "addq %[lo], %[r4]\n\t"
      "adcq $0, %[r5]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[r6]\n\t"
      "addq %[lo], %[r5]\n\t"
      "adcq $0, %[r6]\n\t"
      "xorl %k[r7], %k[r7]\n\t"
      "addq %[r1], %[r1]\n\t"
      "adcq %[r2], %[r2]\n\t"
      "adcq %[r3], %[r3]\n\t"
      "adcq %[r4], %[r4]\n\t"
      "adcq %[r5], %[r5]\n\t"
      "adcq %[r6], %[r6]\n\t"
      "adcq $0, %[r7]\n\t"
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[r0], %[hi]\n\t"
      "addq %[hi], %[r1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "adcq %[hi], %[r3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r4]\n\t"
      "adcq %[hi], %[r5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r6]\n\t"
      "adcq %[hi], %[r7]\n\t"               //
      QUORBEL_SQR_REDUCE_P(r0, r1, r2, r3)  //
      QUORBEL_SQR_REDUCE_P(r1, r2, r3, r0)  //
      QUORBEL_SQR_REDUCE_P(r2, r3, r0, r1)  //
      QUORBEL_SQR_REDUCE_P(r3, r0, r1, r2)  //
      // The reduced low half is at most p, the high half below p - 1: one subtraction.
      "addq %[r4], %[r0]\n\t"
      "adcq %[r5], %[r1]\n\t"
      "adcq %[r6], %[r2]\n\t"
      "adcq %[r7], %[r3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcq $0, %[lo]\n\t"
      "movq %[r0], %[r4]\n\t"
      "movq %[r1], %[r5]\n\t"
      "movq %[r2], %[r6]\n\t"
      "movq %[r3], %[r7]\n\t"
      "subq 0(%[m]), %[r4]\n\t"
      "sbbq 8(%[m]), %[r5]\n\t"
      "sbbq 16(%[m]), %[r6]\n\t"
      "sbbq 24(%[m]), %[r7]\n\t"
      "sbbq $0, %[lo]\n\t"
      "cmovcq %[r0], %[r4]\n\t"
      "cmovcq %[r1], %[r5]\n\t"
      "cmovcq %[r2], %[r6]\n\t"
      "cmovcq %[r3], %[r7]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
        [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(t)
      : [a] "r"(a.v), [m] "r"(kP.m)QUORBEL_ASM_READS(a, a, kP)
      : QUORBEL_ASM_CLOBBERS);
  (void)r0;
  (void)r1;
  (void)r2;
  (void)r3;
  (void)lo;
  (void)hi;
  (void)t;
  r->v[0] = r4;
  r->v[1] = r5;
  r->v[2] = r6;
  r->v[3] = r7;
}
#undef QUORBEL_SQR_REDUCE_P
#undef QUORBEL_MONT_BODY
#undef QUORBEL_MONT_BODY_P
#undef QUORBEL_REDUCE_P
#undef QUORBEL_MULADD
#undef QUORBEL_REDUCE
#endif

// a * b * R^-1 mod m, operands below m. Word-by-word Montgomery (CIOS).
__attribute__((always_inline)) inline void MontMul(Fe* r, const Fe& a, const Fe& b,
                                                   const Modulus& M) {
#if defined(QUORBEL_SM2_EC_MULX)
  MontMulMulx(r, a, b, M);
  return;
#endif
  u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    const u64 bi = b.v[i];
    u128 acc = u128(a.v[0]) * bi + t0;
    t0 = u64(acc);
    acc = u128(a.v[1]) * bi + t1 + (acc >> 64);
    t1 = u64(acc);
    acc = u128(a.v[2]) * bi + t2 + (acc >> 64);
    t2 = u64(acc);
    acc = u128(a.v[3]) * bi + t3 + (acc >> 64);
    t3 = u64(acc);
    acc = u128(t4) + (acc >> 64);
    t4 = u64(acc);
    const u64 t5 = u64(acc >> 64);
    const u64 q = t0 * M.n0;
    acc = u128(q) * M.m[0] + t0;
    acc = u128(q) * M.m[1] + t1 + (acc >> 64);
    t0 = u64(acc);
    acc = u128(q) * M.m[2] + t2 + (acc >> 64);
    t1 = u64(acc);
    acc = u128(q) * M.m[3] + t3 + (acc >> 64);
    t2 = u64(acc);
    acc = u128(t4) + (acc >> 64);
    t3 = u64(acc);
    t4 = t5 + u64(acc >> 64);
  }
  const u64 t[4] = {t0, t1, t2, t3};
  Reduce(r, t, t4, M);
}

#if defined(QUORBEL_SM2_EC_MULX)
// (c:t) - m into s when that is not negative, else t into s: the last step of an addition
// whose sum, below 2m, is c:t.
#define QUORBEL_KEEP_BELOW_M \
  "movq %[t0], %[s0]\n\t"    \
  "movq %[t1], %[s1]\n\t"    \
  "movq %[t2], %[s2]\n\t"    \
  "movq %[t3], %[s3]\n\t"    \
  "subq 0(%[m]), %[s0]\n\t"  \
  "sbbq 8(%[m]), %[s1]\n\t"  \
  "sbbq 16(%[m]), %[s2]\n\t" \
  "sbbq 24(%[m]), %[s3]\n\t" \
  "sbbq $0, %[c]\n\t"        \
  "cmovcq %[t0], %[s0]\n\t"  \
  "cmovcq %[t1], %[s1]\n\t"  \
  "cmovcq %[t2], %[s2]\n\t"  \
  "cmovcq %[t3], %[s3]\n\t"

// The same additions as carry chains in registers, the reduction chosen by cmov.
__attribute__((always_inline)) inline void ModAdd(Fe* r, const Fe& a, const Fe& b,
                                                  const Modulus& M) {
  u64 t0, t1, t2, t3, s0, s1, s2, s3, c;
  __asm__(
      "movq 0(%[a]), %[t0]\n\t"
      "movq 8(%[a]), %[t1]\n\t"
      "movq 16(%[a]), %[t2]\n\t"
      "movq 24(%[a]), %[t3]\n\t"
      "xorl %k[c], %k[c]\n\t"
      "addq 0(%[b]), %[t0]\n\t"
      "adcq 8(%[b]), %[t1]\n\t"
      "adcq 16(%[b]), %[t2]\n\t"
      "adcq 24(%[b]), %[t3]\n\t"
      "adcq $0, %[c]\n\t" QUORBEL_KEEP_BELOW_M
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [c] "=&r"(c)
      : [a] "r"(a.v), [b] "r"(b.v), [m] "r"(M.m)QUORBEL_ASM_READS(a, b, M)
      : QUORBEL_ASM_CLOBBERS);
  r->v[0] = s0;
  r->v[1] = s1;
  r->v[2] = s2;
  r->v[3] = s3;
}

__attribute__((always_inline)) inline void ModSub(Fe* r, const Fe& a, const Fe& b,
                                                  const Modulus& M) {
  u64 t0, t1, t2, t3, u0, u1, u2, u3, mask;
  __asm__(
      "movq 0(%[a]), %[t0]\n\t"
      "movq 8(%[a]), %[t1]\n\t"
      "movq 16(%[a]), %[t2]\n\t"
      "movq 24(%[a]), %[t3]\n\t"
      "subq 0(%[b]), %[t0]\n\t"
      "sbbq 8(%[b]), %[t1]\n\t"
      "sbbq 16(%[b]), %[t2]\n\t"
      "sbbq 24(%[b]), %[t3]\n\t"
      "sbbq %[mask], %[mask]\n\t"
      "movq 0(%[m]), %[u0]\n\t"
      "movq 8(%[m]), %[u1]\n\t"
      "movq 16(%[m]), %[u2]\n\t"
      "movq 24(%[m]), %[u3]\n\t"
      "andq %[mask], %[u0]\n\t"
      "andq %[mask], %[u1]\n\t"
      "andq %[mask], %[u2]\n\t"
      "andq %[mask], %[u3]\n\t"
      "addq %[u0], %[t0]\n\t"
      "adcq %[u1], %[t1]\n\t"
      "adcq %[u2], %[t2]\n\t"
      "adcq %[u3], %[t3]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [u0] "=&r"(u0),
        [u1] "=&r"(u1), [u2] "=&r"(u2), [u3] "=&r"(u3), [mask] "=&r"(mask)
      : [a] "r"(a.v), [b] "r"(b.v), [m] "r"(M.m)QUORBEL_ASM_READS(a, b, M)
      : QUORBEL_ASM_CLOBBERS);
  r->v[0] = t0;
  r->v[1] = t1;
  r->v[2] = t2;
  r->v[3] = t3;
}
#else
__attribute__((always_inline)) inline void ModAdd(Fe* r, const Fe& a, const Fe& b,
                                                  const Modulus& M) {
  u64 t[4];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c = u128(a.v[i]) + b.v[i] + (c >> 64);
    t[i] = u64(c);
  }
  Reduce(r, t, u64(c >> 64), M);
}

__attribute__((always_inline)) inline void ModSub(Fe* r, const Fe& a, const Fe& b,
                                                  const Modulus& M) {
  u64 t[4];
  u128 bw = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = u128(a.v[i]) - b.v[i] - bw;
    t[i] = u64(d);
    bw = (d >> 64) & 1;
  }
  const u64 mask = Barrier(0 - u64(bw));
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c = u128(t[i]) + (M.m[i] & mask) + (c >> 64);
    r->v[i] = u64(c);
  }
}

#endif

// -a mod m (0 stays 0).
inline void ModNeg(Fe* r, const Fe& a, const Modulus& M) {
  const Fe zero = {{0, 0, 0, 0}};
  ModSub(r, zero, a, M);
}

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

inline void ToMont(Fe* r, const Fe& a, const Modulus& M) {
  Fe r2;
  for (int i = 0; i < 4; ++i) r2.v[i] = M.r2[i];
  MontMul(r, a, r2, M);
}
inline void FromMont(Fe* r, const Fe& a, const Modulus& M) {
  const Fe one = {{1, 0, 0, 0}};
  MontMul(r, a, one, M);
}

// Any 256-bit value mod m, for m above 2^255: one conditional subtraction.
inline void ReduceOnce(Fe* r, const Fe& a, const Modulus& M) {
  Reduce(r, a.v, 0, M);
}

inline void FeLoad(Fe* r, const std::uint8_t in[32]) {
  for (int i = 0; i < 4; ++i) {
    u64 w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[8 * (3 - i) + j];
    r->v[i] = w;
  }
}
inline void FeStore(std::uint8_t out[32], const Fe& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * (3 - i) + j] = std::uint8_t(a.v[i] >> (56 - 8 * j));
}

// ---- the field mod p ----

__attribute__((always_inline)) inline void FMul(Fe* r, const Fe& a, const Fe& b) {
  MontMul(r, a, b, kP);
}
__attribute__((always_inline)) inline void FSqr(Fe* r, const Fe& a) {
#if defined(QUORBEL_SM2_EC_MULX)
  MontSqrMulxP(r, a);
#else
  MontMul(r, a, a, kP);
#endif
}
__attribute__((always_inline)) inline void FAdd(Fe* r, const Fe& a, const Fe& b) {
  ModAdd(r, a, b, kP);
}
__attribute__((always_inline)) inline void FSub(Fe* r, const Fe& a, const Fe& b) {
  ModSub(r, a, b, kP);
}
inline Fe FOne() {
  return Fe{{kP.one[0], kP.one[1], kP.one[2], kP.one[3]}};
}

// 3a mod p: 2a by shifts, plus a, and the top c (at most 2) folded back as for FShl.
__attribute__((always_inline)) inline void FTimes3(Fe* r, const Fe& a) {
#if defined(QUORBEL_SM2_EC_MULX)
  u64 t0, t1, t2, t3, c, c32, s0, s1, s2, s3;
  __asm__(
      "movq 24(%[a]), %[t3]\n\t"
      "movq 16(%[a]), %[t2]\n\t"
      "movq 8(%[a]), %[t1]\n\t"
      "movq 0(%[a]), %[t0]\n\t"
      "movq %[t3], %[c]\n\t"
      "shrq $63, %[c]\n\t"
      "shldq $1, %[t2], %[t3]\n\t"
      "shldq $1, %[t1], %[t2]\n\t"
      "shldq $1, %[t0], %[t1]\n\t"
      "shlq $1, %[t0]\n\t"
      "addq 0(%[a]), %[t0]\n\t"
      "adcq 8(%[a]), %[t1]\n\t"
      "adcq 16(%[a]), %[t2]\n\t"
      "adcq 24(%[a]), %[t3]\n\t"
      "adcq $0, %[c]\n\t"
      "movq %[c], %[c32]\n\t"
      "shlq $32, %[c32]\n\t"
      "movq %[c32], %[s1]\n\t"
      "subq %[c], %[s1]\n\t"
      "addq %[c], %[t0]\n\t"
      "adcq %[s1], %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      "adcq %[c32], %[t3]\n\t"
      "movl $0, %k[c]\n\t"
      "adcq $0, %[c]\n\t" QUORBEL_KEEP_BELOW_M
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [c] "=&r"(c),
        [c32] "=&r"(c32), [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3)
      : [a] "r"(a.v), [m] "r"(kP.m)QUORBEL_ASM_READS(a, a, kP)
      : QUORBEL_ASM_CLOBBERS);
  r->v[0] = s0;
  r->v[1] = s1;
  r->v[2] = s2;
  r->v[3] = s3;
#else
  Fe t;
  ModAdd(&t, a, a, kP);
  ModAdd(r, t, a, kP);
#endif
}

#if defined(QUORBEL_SM2_EC_MULX)
#undef QUORBEL_KEEP_BELOW_M
#endif

// a / 2 mod p: a + p when a is odd (chosen by a mask), then one bit to the right.
__attribute__((always_inline)) inline void FHalf(Fe* r, const Fe& a) {
#if defined(QUORBEL_SM2_EC_MULX)
  u64 t0, t1, t2, t3, c, mask;
  __asm__(
      "movq 0(%[a]), %[t0]\n\t"
      "movq %[t0], %[mask]\n\t"
      "andq $1, %[mask]\n\t"
      "negq %[mask]\n\t"
      "movq 8(%[m]), %[t1]\n\t"
      "movq 24(%[m]), %[t3]\n\t"
      "andq %[mask], %[t1]\n\t"
      "andq %[mask], %[t3]\n\t"
      "movq %[mask], %[t2]\n\t"
      "xorl %k[c], %k[c]\n\t"
      "addq %[mask], %[t0]\n\t"
      "adcq 8(%[a]), %[t1]\n\t"
      "adcq 16(%[a]), %[t2]\n\t"
      "adcq 24(%[a]), %[t3]\n\t"
      "adcq $0, %[c]\n\t"
      "shrdq $1, %[t1], %[t0]\n\t"
      "shrdq $1, %[t2], %[t1]\n\t"
      "shrdq $1, %[t3], %[t2]\n\t"
      "shrdq $1, %[c], %[t3]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [c] "=&r"(c),
        [mask] "=&r"(mask)
      : [a] "r"(a.v), [m] "r"(kP.m)QUORBEL_ASM_READS(a, a, kP)
      : QUORBEL_ASM_CLOBBERS);
  r->v[0] = t0;
  r->v[1] = t1;
  r->v[2] = t2;
  r->v[3] = t3;
#else
  const u64 mask = Barrier(0 - (a.v[0] & 1));
  u64 t[4];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c = u128(a.v[i]) + (kP.m[i] & mask) + (c >> 64);
    t[i] = u64(c);
  }
  const u64 top = u64(c >> 64);
  for (int i = 0; i < 3; ++i) r->v[i] = (t[i] >> 1) | (t[i + 1] << 63);
  r->v[3] = (t[3] >> 1) | (top << 63);
#endif
}

// b in Montgomery form.
inline Fe CurveB() {
  Fe b = {
      {0xDDBCBD414D940E93ull, 0xF39789F515AB8F92ull, 0x4D5A9E4BCF6509A7ull, 0x28E9FA9E9D9F5E34ull}};
  ToMont(&b, b, kP);
  return b;
}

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

// ---- variable-time inversion, for public values ----

// An affine entry as the tables keep it: x then y, Montgomery form, four limbs each.
using TableEntry = u64[8];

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
