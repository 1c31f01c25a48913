// SPDX-License-Identifier: BSD-2-Clause
// The kit's own cryptography, all of it OpenSSL's: the verifications never go through
// libquorbel, which a stand-in could replace. And memory for secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "license/record.h"

namespace quorbel::license {

// Memory for one secret: its own pages, locked where the system allows, left out of core
// dumps, cleared before they are given back. Not copyable.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size);
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  char* text() { return reinterpret_cast<char*>(data_); }
  std::size_t size() const { return size_; }
  void Clear();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// Clears memory in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

bool RandomBytes(std::span<std::uint8_t> out);

// The signer ID the key signs with, and the vendor's signatures use.
inline constexpr char kSignerId[] = "1234567812345678";

// SM3 of the bytes.
std::array<std::uint8_t, 32> Sm3(std::span<const std::uint8_t> bytes);
// A GB/T 32918.2 signature r || s of `message` by the public key X || Y.
bool Sm2Verify(std::span<const std::uint8_t, 64> publicKey, std::span<const std::uint8_t> message,
               std::span<const std::uint8_t, 64> signature);
bool Sm2Sign(std::span<const std::uint8_t, 32> privateKey,
             std::span<const std::uint8_t, 64> publicKey, std::span<const std::uint8_t> message,
             std::span<std::uint8_t, 64> signature);
// A new pair: the private key into `privateKey`, X || Y into publicKey.
bool Sm2Generate(std::span<std::uint8_t, 32> privateKey, std::span<std::uint8_t, 64> publicKey);

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// AES-256-GCM: out gets the ciphertext then the tag (plain.size() + 16 bytes).
bool AeadSeal(std::span<const std::uint8_t, 32> key,
              std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out);
// False when the tag does not hold; out (sealed.size() - 16 bytes) is then cleared.
bool AeadOpen(std::span<const std::uint8_t, 32> key,
              std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out);

}  // namespace quorbel::license
