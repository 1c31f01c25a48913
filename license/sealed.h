// SPDX-License-Identifier: BSD-2-Clause
// Sealed resources: AES-256-GCM under a data key that only the key can unwrap.
//
//   0  4  magic "QLSE"         12  8  licence serial (0: every key of the product)
//   4  1  version (1)          20 129 (one key only) the resource key, SM2-encrypted to it
//   5  1  mode: 1 product, 2 one key
//   6  2  header length H      H  12  nonce, then the ciphertext and its 16-byte tag
//   8  4  product
// The header is the GCM's associated data: no byte of it can change unnoticed.
#pragma once

#include <cstddef>
#include <span>

#include "license/context.h"

namespace quorbel::license {

inline constexpr std::uint8_t kSealProduct = 1;
inline constexpr std::uint8_t kSealOneKey = 2;

std::size_t SealedOverhead(bool oneKey);
int Unseal(QuorbelLicense* l, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
           std::size_t* outLength);
// `record` null: for the product (the vendor's data key); else for the key of that record.
int Seal(QuorbelLicense* l, const Record* record, std::span<const std::uint8_t> plain,
         std::span<std::uint8_t> out, std::size_t* outLength);
// The data key SM2-encrypted to the public key X || Y, through libquorbel's host SM2.
int WrapToKey(QuorbelLicense* l, std::span<const std::uint8_t, 64> publicKey,
              std::span<const std::uint8_t, 32> dataKey, Bytes* wrapped);

}  // namespace quorbel::license
