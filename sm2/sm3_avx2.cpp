// SM3 compression for x86-64 CPUs with AVX2 and BMI2, chosen at run time; the rest of the
// library is built without -mavx2.
//
// The rounds are bound by the latency of the E chain (about seven dependent operations a
// round), so the general registers are kept for the rounds alone: the message expansion runs
// four words at a time in vector registers, a few groups ahead of the rounds that read it, and
// BMI2's rorx rotates without copies. The words W and W' reach the rounds through a small
// table on the stack.
#include "sm2/sm3_paths.h"

#ifdef QUORBEL_SM3_X86

#include <immintrin.h>

#define SM3_TARGET __attribute__((target("avx2,bmi2")))

namespace quorbel {

namespace {

template <int n>
SM3_TARGET inline __m128i Rol(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

SM3_TARGET inline __m128i Xor3(__m128i a, __m128i b, __m128i c) {
  return _mm_xor_si128(_mm_xor_si128(a, b), c);
}

// W[j..j+3] from x0..x3 = W[j-16..j-1]. W[j+3] needs W[j] itself, so lane 3 is first computed
// without it and then corrected: P1 is linear over XOR, so the missing term is
// P1(rol15(W[j])) = rol15(W[j]) ^ rol30(W[j]) ^ rol6(W[j]).
SM3_TARGET inline __m128i Expand(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i w9 = _mm_alignr_epi8(x2, x1, 12);   // W[j-9..j-6]
  const __m128i w3 = _mm_srli_si128(x3, 4);         // W[j-3..j-1], 0
  const __m128i w13 = _mm_alignr_epi8(x1, x0, 12);  // W[j-13..j-10]
  const __m128i w6 = _mm_alignr_epi8(x3, x2, 8);    // W[j-6..j-3]
  __m128i t = Xor3(x0, w9, Rol<15>(w3));
  t = Xor3(t, Rol<15>(t), Rol<23>(t));
  t = Xor3(t, Rol<7>(w13), w6);
  const __m128i w0 = _mm_slli_si128(t, 12);  // W[j] in lane 3
  return _mm_xor_si128(t, Xor3(Rol<15>(w0), Rol<30>(w0), Rol<6>(w0)));
}

inline std::uint32_t P0(std::uint32_t x) {
  return x ^ Sm3Rotl(x, 9) ^ Sm3Rotl(x, 17);
}
inline std::uint32_t Ff0(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return x ^ y ^ z;
}
// Majority with y | z and y & z taken from the older registers, two steps after x.
inline std::uint32_t Ff1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & (y | z)) | (y & z);
}
// Choice with y ^ z taken from the older registers, two steps after x.
inline std::uint32_t Gg1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}

// Pins the order of a sum: the terms known early are added first, so that the value on the
// critical path meets a single addition (and no three-part lea, which takes two cycles).
#define SM3_KEEP(x) __asm__("" : "+r"(x))

// One round, registers renamed as in the portable compression. Each sum adds the value that
// arrives last (E in SS1, then GG and SS1 in TT2) last.
#define SM3_ROUND(j, FF, GG, A, B, C, D, E, F, G, H)                \
  do {                                                              \
    const std::uint32_t a12 = Sm3Rotl(A, 12);                       \
    std::uint32_t a12t = a12 + kSm3T.t[j];                          \
    SM3_KEEP(a12t);                                                 \
    const std::uint32_t ss1 = Sm3Rotl(a12t + E, 7);                 \
    const std::uint32_t ss2 = ss1 ^ a12;                            \
    std::uint32_t tt1 = D + rwp[j];                                 \
    std::uint32_t tt2 = H + rw[j];                                  \
    SM3_KEEP(tt1);                                                  \
    SM3_KEEP(tt2);                                                  \
    tt1 += FF(A, B, C);                                             \
    tt2 += GG(E, F, G);                                             \
    SM3_KEEP(tt1);                                                  \
    SM3_KEEP(tt2);                                                  \
    D = tt1 + ss2;                                                  \
    H = tt2 + ss1;                                                  \
    B = Sm3Rotl(B, 9);                                              \
    F = Sm3Rotl(F, 19);                                             \
    H = P0(H);                                                      \
  } while (0)

#define SM3_ROUNDS4(j, FF, GG)                        \
  SM3_ROUND((j) + 0, FF, GG, a, b, c, d, e, f, g, h); \
  SM3_ROUND((j) + 1, FF, GG, d, a, b, c, h, e, f, g); \
  SM3_ROUND((j) + 2, FF, GG, c, d, a, b, g, h, e, f); \
  SM3_ROUND((j) + 3, FF, GG, b, c, d, a, f, g, h, e)

// Word group i is W[4i..4i+3], W' group i is W'[4i..4i+3] = W group i ^ W group i + 1.
#define SM3_STORE_W(i) _mm_store_si128(reinterpret_cast<__m128i*>(w + 4 * (i)), x[i])
#define SM3_STORE_WP(i) \
  _mm_store_si128(reinterpret_cast<__m128i*>(wp + 4 * (i)), _mm_xor_si128(x[i], x[(i) + 1]))
#define SM3_EXPAND(i)                                            \
  x[i] = Expand(x[(i)-4], x[(i)-3], x[(i)-2], x[(i)-1]);         \
  SM3_STORE_W(i);                                                \
  SM3_STORE_WP((i)-1)

// Rounds 4g..4g+3, with the expansion of word group g + 5 issued beside them.
#define SM3_GROUP_EXPANDING(g, FF, GG) \
  SM3_EXPAND((g) + 5);                 \
  SM3_ROUNDS4(4 * (g), FF, GG)

}  // namespace

SM3_TARGET
void Sm3CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  alignas(16) std::uint32_t w[68];
  alignas(16) std::uint32_t wp[64];
  // The rounds read the words back from memory, as operands of their additions; left to
  // itself the compiler would move them across from the vector registers one by one instead,
  // which costs more than the loads.
  const std::uint32_t* rw = w;
  const std::uint32_t* rwp = wp;
  __asm__("" : "+r"(rw), "+r"(rwp));
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; count > 0; --count, blocks += 64) {
    __m128i x[17];
    for (int i = 0; i < 4; ++i) {
      x[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), swap);
    }
    SM3_STORE_W(0);
    SM3_STORE_W(1);
    SM3_STORE_W(2);
    SM3_STORE_W(3);
    SM3_STORE_WP(0);
    SM3_STORE_WP(1);
    SM3_STORE_WP(2);
    SM3_EXPAND(4);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
    SM3_GROUP_EXPANDING(0, Ff0, Ff0);
    SM3_GROUP_EXPANDING(1, Ff0, Ff0);
    SM3_GROUP_EXPANDING(2, Ff0, Ff0);
    SM3_GROUP_EXPANDING(3, Ff0, Ff0);
    SM3_GROUP_EXPANDING(4, Ff1, Gg1);
    SM3_GROUP_EXPANDING(5, Ff1, Gg1);
    SM3_GROUP_EXPANDING(6, Ff1, Gg1);
    SM3_GROUP_EXPANDING(7, Ff1, Gg1);
    SM3_GROUP_EXPANDING(8, Ff1, Gg1);
    SM3_GROUP_EXPANDING(9, Ff1, Gg1);
    SM3_GROUP_EXPANDING(10, Ff1, Gg1);
    SM3_GROUP_EXPANDING(11, Ff1, Gg1);
    SM3_ROUNDS4(48, Ff1, Gg1);
    SM3_ROUNDS4(52, Ff1, Gg1);
    SM3_ROUNDS4(56, Ff1, Gg1);
    SM3_ROUNDS4(60, Ff1, Gg1);
    a ^= a0, b ^= b0, c ^= c0, d ^= d0;
    e ^= e0, f ^= f0, g ^= g0, h ^= h0;
  }
  state[0] = a, state[1] = b, state[2] = c, state[3] = d;
  state[4] = e, state[5] = f, state[6] = g, state[7] = h;
}

bool Sm3Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

#undef SM3_GROUP_EXPANDING
#undef SM3_EXPAND
#undef SM3_STORE_WP
#undef SM3_STORE_W
#undef SM3_ROUNDS4
#undef SM3_ROUND
#undef SM3_KEEP
#undef SM3_TARGET

}  // namespace quorbel

#endif  // QUORBEL_SM3_X86
