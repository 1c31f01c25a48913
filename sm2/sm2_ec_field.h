// SPDX-License-Identifier: BSD-2-Clause
// The field mod p and the scalars mod n: Montgomery multiplication (mulx/adcx/adox assembly
// or plain 128-bit products), addition, subtraction, and the mod p operations on top.
// Part of the curve arithmetic that sm2_ec_impl.h gathers; internal linkage, one copy per
// instruction-set build.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace
}  // namespace quorbel
