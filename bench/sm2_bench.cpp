// SPDX-License-Identifier: BSD-2-Clause
// Host SM2: the library's exports beside OpenSSL's EVP SM2 with the same key and message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "openssl_peer.h"
#include "quorbel.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"

namespace quorbel::bench {
namespace {

constexpr char kId[] = "1234567812345678";
// 32 bytes.
constexpr char kMessage[] = "The quick brown fox jumps over t";

const bool kContext = [] {
  benchmark::AddCustomContext("sm2_implementation", Sm2Ec().name);
  return true;
}();

struct Sm2Setup {
  char d[65], x[65], y[65];
  Pkey peer;
  Sm2Setup() {
    if (::IniSM2() != 0 || SM2GenKeyBySoft(d, x, y) != 0) throw std::runtime_error("no SM2 domain");
    peer = PeerKey(d);
  }
};

Sm2Setup& Setup() {
  static Sm2Setup setup;
  return setup;
}

void Check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("the operation failed");
}

void SignOurs(benchmark::State& state) {
  Sm2Setup& s = Setup();
  char sig[129];
  for (auto _ : state) {
    Check(state, SM2Sign(kId, kMessage, nullptr, sig, s.d) == 0);
    benchmark::DoNotOptimize(sig);
  }
}

void SignPeer(benchmark::State& state) {
  PeerSigner signer(Setup().peer.get(), kId);
  for (auto _ : state) benchmark::DoNotOptimize(signer.Sign(kMessage));
}

// Signing with nine keys in turn, one more than the signer cache holds: every signature
// derives its public key afresh, as a key's first signature does.
void SignFirstUseOurs(benchmark::State& state) {
  struct Key {
    char d[65], x[65], y[65];
  };
  // The domain first: key generation needs it.
  Setup();
  static Key keys[9];
  static const bool made = [] {
    bool ok = true;
    for (Key& k : keys) ok = SM2GenKeyBySoft(k.d, k.x, k.y) == 0 && ok;
    return ok;
  }();
  if (!made) {
    state.SkipWithError("no keys");
    return;
  }
  char sig[129];
  std::size_t next = 0;
  for (auto _ : state) {
    Check(state, SM2Sign(kId, kMessage, nullptr, sig, keys[next].d) == 0);
    next = (next + 1) % 9;
    benchmark::DoNotOptimize(sig);
  }
}

// Keys with a signature of the message each, made once, for the verification figures: nine
// keys, one more than the verification cache holds, so that verifying them in turn makes
// every verification a key's first use.
constexpr std::size_t kVerifyKeys = 9;

struct VerifyKey {
  char d[65], x[65], y[65], sig[129];
  Pkey peer;
  std::vector<unsigned char> der;  // the same signature for the peer
};

VerifyKey* VerifyKeys() {
  static VerifyKey* keys = [] {
    Setup();
    static VerifyKey made[kVerifyKeys];
    for (VerifyKey& k : made) {
      if (SM2GenKeyBySoft(k.d, k.x, k.y) != 0 || SM2Sign(kId, kMessage, nullptr, k.sig, k.d) != 0)
        throw std::runtime_error("no SM2 key");
      k.peer = PeerKey(k.d);
      k.der = PeerSignatureDer(k.sig);
    }
    return made;
  }();
  return keys;
}

// `keys` of the verification keys in turn: all nine (a key's first use every time) or one
// (a repeated key, which the cache keeps after its second verification).
void VerifyOurs(benchmark::State& state, std::size_t keys) {
  VerifyKey* k = VerifyKeys();
  std::size_t next = 0;
  for (auto _ : state) {
    Check(state, SM2Verfiy(kId, kMessage, k[next].x, k[next].y, k[next].sig) == 0);
    next = (next + 1) % keys;
  }
}

// The library signs SM3(M) as OpenSSL's message: the peer digests M first, as the library
// does, and verifies that.
void VerifyPeer(benchmark::State& state, std::size_t keys) {
  VerifyKey* k = VerifyKeys();
  std::vector<std::unique_ptr<PeerSigner>> signers;
  for (std::size_t i = 0; i < keys; ++i)
    signers.push_back(std::make_unique<PeerSigner>(k[i].peer.get(), kId));
  std::size_t next = 0;
  std::string digest(32, '\0');
  for (auto _ : state) {
    unsigned length = 0;
    const bool hashed =
        EVP_Digest(kMessage, sizeof kMessage - 1, reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_sm3(), nullptr) == 1;
    Check(state, hashed && signers[next]->Verify(digest, k[next].der));
    next = (next + 1) % keys;
  }
}

void VerifyFirstUseOurs(benchmark::State& state) {
  VerifyOurs(state, kVerifyKeys);
}
void VerifyFirstUsePeer(benchmark::State& state) {
  VerifyPeer(state, kVerifyKeys);
}
void VerifyKnownKeyOurs(benchmark::State& state) {
  VerifyOurs(state, 1);
}
void VerifyKnownKeyPeer(benchmark::State& state) {
  VerifyPeer(state, 1);
}

const auto* Plain() {
  return reinterpret_cast<const std::uint8_t*>(kMessage);
}

void EncOurs(benchmark::State& state) {
  Sm2Setup& s = Setup();
  std::uint8_t out[32 + kSm2CipherOverhead];
  for (auto _ : state) {
    Check(state, SM2Enc(Plain(), 32, out, s.x, s.y) == 0);
    benchmark::DoNotOptimize(out);
  }
}

// Encrypting to nine recipients in turn, one more than the recipient cache holds: every
// call meets its key for the first time (the peer keeps nothing between calls either way).
void EncFirstUseOurs(benchmark::State& state) {
  Setup();
  struct Key {
    char d[65], x[65], y[65];
  };
  static Key keys[9];
  static const bool made = [] {
    for (Key& k : keys) SM2GenKeyBySoft(k.d, k.x, k.y);
    return true;
  }();
  (void)made;
  std::uint8_t out[32 + kSm2CipherOverhead];
  std::size_t next = 0;
  for (auto _ : state) {
    Check(state, SM2Enc(Plain(), 32, out, keys[next].x, keys[next].y) == 0);
    next = (next + 1) % 9;
    benchmark::DoNotOptimize(out);
  }
}

void EncPeer(benchmark::State& state) {
  PeerCrypter peer(Setup().peer.get(), true);
  std::vector<unsigned char> out(32 + 200);
  for (auto _ : state) benchmark::DoNotOptimize(peer.Run(Plain(), 32, out.data(), out.size()));
}

void DecOurs(benchmark::State& state) {
  Sm2Setup& s = Setup();
  std::uint8_t cipher[32 + kSm2CipherOverhead], plain[32];
  SM2Enc(Plain(), 32, cipher, s.x, s.y);
  for (auto _ : state) {
    Check(state, SM2Dec(cipher, sizeof cipher, plain, s.d) == 0);
    benchmark::DoNotOptimize(plain);
  }
}

void DecPeer(benchmark::State& state) {
  PeerCrypter peer(Setup().peer.get(), false);
  const auto cipher = PeerCrypt(Setup().peer.get(), true, Plain(), 32);
  std::vector<unsigned char> out(cipher.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(peer.Run(cipher.data(), cipher.size(), out.data(), out.size()));
}

// A text of `size` bytes with its NUL; it is encrypted in pieces of 128 bytes.
std::string Text(std::size_t size) {
  std::string text(size - 1, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::size_t CipherTextSize(std::size_t n) {
  const std::size_t pieces = (n + kSm2TextPiece - 1) / kSm2TextPiece;
  return 2 * (n + kSm2CipherOverhead * pieces) + 1;
}

void EncStringOurs(benchmark::State& state) {
  Sm2Setup& s = Setup();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = Text(n);
  std::vector<char> out(CipherTextSize(n));
  for (auto _ : state) Check(state, SM2EncString(text.c_str(), out.data(), s.x, s.y) == 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The same pieces through EVP_PKEY_encrypt on one context, one call each (OpenSSL has no
// string form).
void EncStringPeer(benchmark::State& state) {
  PeerCrypter peer(Setup().peer.get(), true);
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = Text(n);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  std::vector<unsigned char> out(kSm2TextPiece + 200);
  for (auto _ : state) {
    for (std::size_t at = 0; at < n; at += kSm2TextPiece) {
      const std::size_t piece = std::min<std::size_t>(kSm2TextPiece, n - at);
      benchmark::DoNotOptimize(peer.Run(bytes + at, piece, out.data(), out.size()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void DecStringOurs(benchmark::State& state) {
  Sm2Setup& s = Setup();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = Text(n);
  std::vector<char> cipher(CipherTextSize(n));
  SM2EncString(text.c_str(), cipher.data(), s.x, s.y);
  std::vector<char> out(n + kSm2TextPiece);
  for (auto _ : state) Check(state, SM2DecString(cipher.data(), out.data(), s.d) == 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void DecStringPeer(benchmark::State& state) {
  EVP_PKEY* pkey = Setup().peer.get();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = Text(n);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  std::vector<std::vector<unsigned char>> pieces;
  for (std::size_t at = 0; at < n; at += kSm2TextPiece)
    pieces.push_back(
        PeerCrypt(pkey, true, bytes + at, std::min<std::size_t>(kSm2TextPiece, n - at)));
  PeerCrypter peer(pkey, false);
  std::vector<unsigned char> out(kSm2TextCipherPiece);
  for (auto _ : state) {
    for (const auto& piece : pieces)
      benchmark::DoNotOptimize(peer.Run(piece.data(), piece.size(), out.data(), out.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace
}  // namespace quorbel::bench

namespace qb = quorbel::bench;
BENCHMARK(qb::SignOurs)->Name("Sm2Sign/ours");
BENCHMARK(qb::SignPeer)->Name("Sm2Sign/openssl");
BENCHMARK(qb::SignFirstUseOurs)->Name("Sm2SignFirstUse/ours");
BENCHMARK(qb::SignPeer)->Name("Sm2SignFirstUse/openssl");
BENCHMARK(qb::VerifyFirstUseOurs)->Name("Sm2Verify/ours");
BENCHMARK(qb::VerifyFirstUsePeer)->Name("Sm2Verify/openssl");
BENCHMARK(qb::VerifyKnownKeyOurs)->Name("Sm2VerifyKnownKey/ours");
BENCHMARK(qb::VerifyKnownKeyPeer)->Name("Sm2VerifyKnownKey/openssl");
BENCHMARK(qb::EncOurs)->Name("Sm2Enc/ours");
BENCHMARK(qb::EncPeer)->Name("Sm2Enc/openssl");
BENCHMARK(qb::EncFirstUseOurs)->Name("Sm2EncFirstUse/ours");
BENCHMARK(qb::EncPeer)->Name("Sm2EncFirstUse/openssl");
BENCHMARK(qb::DecOurs)->Name("Sm2Dec/ours");
BENCHMARK(qb::DecPeer)->Name("Sm2Dec/openssl");
BENCHMARK(qb::EncStringOurs)
    ->Name("Sm2EncString/ours")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qb::EncStringPeer)
    ->Name("Sm2EncString/openssl")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qb::DecStringOurs)
    ->Name("Sm2DecString/ours")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(qb::DecStringPeer)
    ->Name("Sm2DecString/openssl")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond);
