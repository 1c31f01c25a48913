// SPDX-License-Identifier: BSD-2-Clause
#include "sm2/sm3.h"

#include <atomic>
#include <cstring>

#include "sm2/sm3_paths.h"

namespace quorbel {

namespace {

// Turns a byte stream into an SM3 digest and picks, while the program runs, which compression
// routine does the work. Starting a context sets the chaining value, updates complete any partial
// block and pass whole blocks on, and finishing pads and writes the result. Callers must keep that
// order on each context. The hashing functions reach compression through Sm3Compress, which
// follows one process-wide atomic pointer into a table built on first use. That choice belongs to
// no context, so changing it also affects hashes already under way.
constexpr std::uint32_t kInitialValue[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                            0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

constexpr auto Rotl = Sm3Rotl;
constexpr const Sm3RoundConstants& kT = kSm3T;

// Assembles the word big-endian from single bytes, so neither the host's byte order nor the
// pointer's alignment matters. Widening before the shift keeps a first byte of 0x80 or more out of
// the sign bit of an int.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t P0(std::uint32_t x) {
  return x ^ Rotl(x, 9) ^ Rotl(x, 17);
}
inline std::uint32_t P1(std::uint32_t x) {
  return x ^ Rotl(x, 15) ^ Rotl(x, 23);
}
inline std::uint32_t Ff0(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return x ^ y ^ z;
}
// Bitwise majority: bits 1, 0, 1 give (1 & 0) | (1 & (1 | 0)) = 1.
inline std::uint32_t Ff1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) | (z & (x | y));
}
// Bitwise choice without a NOT: where x is 1 the two z terms cancel and leave y, where x is 0 the
// result is z.
inline std::uint32_t Gg1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}

// The message window is a ring of 16 words: W[k] for k >= 16 replaces W[k - 16], computed
// four rounds ahead of its first use (round k - 4 reads it as W'[k - 4] = W[k - 4] ^ W[k]).
#define SM3_W(k) w[(k)&15]
// For k = 16 this reads slots 0, 7, 13, 3 and 10 and then overwrites slot 0. Words must be
// expanded in rising k, because each one destroys the word 16 places before it.
#define SM3_EXPAND(k)                                                                             \
  SM3_W(k) = P1(SM3_W((k)-16) ^ SM3_W((k)-9) ^ Rotl(SM3_W((k)-3), 15)) ^ Rotl(SM3_W((k)-13), 7) ^ \
             SM3_W((k)-6)

// One round with the registers renamed instead of moved: the new A lands in D and the new E
// in H; B and F are rotated in place. The caller passes the registers shifted by one.
#define SM3_ROUND(j, FF, GG, A, B, C, D, E, F, G, H)             \
  do {                                                           \
    if ((j) + 4 >= 16) SM3_EXPAND((j) + 4);                      \
    const std::uint32_t a12 = Rotl(A, 12);                       \
    const std::uint32_t ss1 = Rotl(a12 + (E) + kT.t[j], 7);      \
    const std::uint32_t ss2 = ss1 ^ a12;                         \
    (D) = FF(A, B, C) + (D) + ss2 + (SM3_W(j) ^ SM3_W((j) + 4)); \
    (H) = GG(E, F, G) + (H) + ss1 + SM3_W(j);                    \
    (B) = Rotl(B, 9);                                            \
    (F) = Rotl(F, 19);                                           \
    (H) = P0(H);                                                 \
  } while (0)

// Four rounds bring every register back to its starting role, so the second four repeat the first
// four argument lists, and a run of eight ends with a to h in order. The feed-forward after round
// 63 depends on that.
#define SM3_ROUNDS8(j, FF, GG)                        \
  SM3_ROUND((j) + 0, FF, GG, a, b, c, d, e, f, g, h); \
  SM3_ROUND((j) + 1, FF, GG, d, a, b, c, h, e, f, g); \
  SM3_ROUND((j) + 2, FF, GG, c, d, a, b, g, h, e, f); \
  SM3_ROUND((j) + 3, FF, GG, b, c, d, a, f, g, h, e); \
  SM3_ROUND((j) + 4, FF, GG, a, b, c, d, e, f, g, h); \
  SM3_ROUND((j) + 5, FF, GG, d, a, b, c, h, e, f, g); \
  SM3_ROUND((j) + 6, FF, GG, c, d, a, b, g, h, e, f); \
  SM3_ROUND((j) + 7, FF, GG, b, c, d, a, f, g, h, e)

// The rounds rename registers instead of moving values; GCC at -O2 leaves about one move in
// twelve instructions behind unless it renames registers itself.
#if defined(__GNUC__) && !defined(__clang__)
#define SM3_RENAME_REGISTERS __attribute__((optimize("rename-registers")))
#else
#define SM3_RENAME_REGISTERS
#endif

}  // namespace

SM3_RENAME_REGISTERS
void Sm3CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t w[16];
  // Each block starts from the state the previous one left, so blocks must be taken in order; a
  // count of zero leaves the state as it was.
  for (; count > 0; --count, blocks += kSm3BlockSize) {
    w[0] = Load32(blocks + 0), w[1] = Load32(blocks + 4), w[2] = Load32(blocks + 8);
    w[3] = Load32(blocks + 12), w[4] = Load32(blocks + 16), w[5] = Load32(blocks + 20);
    w[6] = Load32(blocks + 24), w[7] = Load32(blocks + 28), w[8] = Load32(blocks + 32);
    w[9] = Load32(blocks + 36), w[10] = Load32(blocks + 40), w[11] = Load32(blocks + 44);
    w[12] = Load32(blocks + 48), w[13] = Load32(blocks + 52), w[14] = Load32(blocks + 56);
    w[15] = Load32(blocks + 60);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Rounds 0 to 15 use plain XOR for both functions; from round 16 on it is majority for the A
    // side and choice for the E side.
    SM3_ROUNDS8(0, Ff0, Ff0);
    SM3_ROUNDS8(8, Ff0, Ff0);
    SM3_ROUNDS8(16, Ff1, Gg1);
    SM3_ROUNDS8(24, Ff1, Gg1);
    SM3_ROUNDS8(32, Ff1, Gg1);
    SM3_ROUNDS8(40, Ff1, Gg1);
    SM3_ROUNDS8(48, Ff1, Gg1);
    SM3_ROUNDS8(56, Ff1, Gg1);
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
  }
}

#undef SM3_ROUNDS8
#undef SM3_ROUND
#undef SM3_EXPAND
#undef SM3_W
#undef SM3_RENAME_REGISTERS

namespace {

// Entries run from least to most preferred, and the portable one is always added, so count is at
// least 1 and the last entry is the default. Another implementation needs a larger list.
struct Implementations {
  Sm3Implementation list[2];
  std::size_t count = 0;
  Implementations() {
    list[count++] = {"portable", Sm3CompressPortable};
#ifdef QUORBEL_SM3_X86
    // Listed only after the CPU check, since its instructions would fault on a processor that
    // lacks them.
    if (Sm3Avx2Supported()) list[count++] = {"avx2-bmi2", Sm3CompressAvx2};
#endif
  }
};

const Implementations& Available() {
  // Built once, on first call, and kept for the life of the program, so g_chosen can hold pointers
  // into it.
  static const Implementations available;
  return available;
}

// Null until a choice is first needed or made.
std::atomic<const Sm3Implementation*> g_chosen{nullptr};

const Sm3Implementation& Chosen() {
  const Sm3Implementation* chosen = g_chosen.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    const Implementations& available = Available();
    chosen = &available.list[available.count - 1];
    g_chosen.store(chosen, std::memory_order_release);
  }
  return *chosen;
}

}  // namespace

std::span<const Sm3Implementation> Sm3Implementations() {
  const Implementations& available = Available();
  return {available.list, available.count};
}

// Null restores the default. A name that is not listed, including one this CPU cannot run, returns
// false and leaves the current choice alone.
bool Sm3UseImplementation(const char* name) {
  const Implementations& available = Available();
  if (name == nullptr) {
    g_chosen.store(&available.list[available.count - 1], std::memory_order_release);
    return true;
  }
  for (std::size_t i = 0; i < available.count; ++i) {
    if (std::strcmp(available.list[i].name, name) == 0) {
      g_chosen.store(&available.list[i], std::memory_order_release);
      return true;
    }
  }
  return false;
}

const char* Sm3CurrentImplementation() {
  return Chosen().name;
}

void Sm3Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  Chosen().compress(state, blocks, count);
}

void Sm3Start(Sm3Context* context, const Sm3Context* from) {
  if (from != nullptr) {
    if (from != context) *context = *from;
    return;
  }
  // The buffer can stay unset, because a count of zero marks none of its bytes as valid.
  context->countLow = 0;
  context->countHigh = 0;
  std::memcpy(context->state, kInitialValue, sizeof kInitialValue);
}

void Sm3UpdateBytes(Sm3Context* context, const void* data, std::size_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  // Must be taken before the count is advanced below, as it locates the end of the bytes already
  // buffered.
  const std::size_t held = context->countLow % kSm3BlockSize;

  // The 64-bit sum carries between the halves: low word 0xFFFFFFF0 plus 0x20 gives low word 0x10
  // and adds one to the high word.
  const std::uint64_t count =
      (std::uint64_t{context->countHigh} << 32 | context->countLow) + length;
  context->countLow = static_cast<std::uint32_t>(count);
  context->countHigh = static_cast<std::uint32_t>(count >> 32);

  if (held != 0) {
    const std::size_t room = kSm3BlockSize - held;
    // Strictly less: input that exactly fills the block is compressed at once, so between calls
    // the buffer holds at most 63 bytes. With 60 held and 200 arriving, 4 complete the block, 192
    // go straight through as three blocks and 4 are buffered.
    if (length < room) {
      std::memcpy(context->buffer + held, in, length);
      return;
    }
    std::memcpy(context->buffer + held, in, room);
    Sm3Compress(context->state, context->buffer, 1);
    in += room;
    length -= room;
  }
  const std::size_t blocks = length / kSm3BlockSize;
  if (blocks != 0) {
    Sm3Compress(context->state, in, blocks);
    in += blocks * kSm3BlockSize;
    length -= blocks * kSm3BlockSize;
  }
  if (length != 0) std::memcpy(context->buffer, in, length);
}

void Sm3Update(Sm3Context* context, const void* data, int length) {
  // A negative length would turn into a huge one in the conversion to size_t.
  if (length <= 0) return;
  Sm3UpdateBytes(context, data, static_cast<std::size_t>(length));
}

void Sm3Final(Sm3Context* context, std::uint8_t digest[kSm3DigestSize]) {
  // The length counts message bytes only; the padding written below never advances the count.
  const std::uint64_t bits = (std::uint64_t{context->countHigh} << 32 | context->countLow) * 8;
  std::size_t held = context->countLow % kSm3BlockSize;
  // The 0x80 byte, zeros, and the bit length in the last eight bytes of a block.
  context->buffer[held++] = 0x80;
  // With 55 bytes held, the marker makes 56 and the length still fits in this block. With 56 held
  // it makes 57, so this block is zero-filled and compressed, and the length goes into a further
  // one.
  if (held > kSm3BlockSize - 8) {
    std::memset(context->buffer + held, 0, kSm3BlockSize - held);
    Sm3Compress(context->state, context->buffer, 1);
    held = 0;
  }
  std::memset(context->buffer + held, 0, kSm3BlockSize - 8 - held);
  Store32(context->buffer + 56, static_cast<std::uint32_t>(bits >> 32));
  Store32(context->buffer + 60, static_cast<std::uint32_t>(bits));
  Sm3Compress(context->state, context->buffer, 1);
  for (int i = 0; i < 8; ++i) Store32(digest + 4 * i, context->state[i]);
}

void Sm3Digest(const void* data, std::size_t length, std::uint8_t digest[kSm3DigestSize]) {
  Sm3Context context;
  Sm3Start(&context);
  Sm3UpdateBytes(&context, data, length);
  Sm3Final(&context, digest);
}

}  // namespace quorbel
