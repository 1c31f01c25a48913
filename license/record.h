// SPDX-License-Identifier: BSD-2-Clause
// The licence record: a versioned, fixed-layout binary, big-endian, signed over every byte
// before its signature.
//
//   0    4  magic "QLIC"             132  1  limit count n (at most 16)
//   4    1  version (1)              133  6n limits: id (2), value (4)
//   5    1  flags (0)                 ..  2  wrapped data key length w (0 or 129)
//   6    2  whole length N            ..  w  the product's data key, SM2-encrypted to the key
//   8    4  product                   ..  1  name length m (at most 64)
//   12   8  serial                    ..  m  product name, UTF-8
//   20   8  issued                  N-64 64  vendor's SM2 signature r || s
//   28   8  expires (0: never)
//   36   8  features
//   44   8  key identity
//   52  16  chip identity
//   68  64  key's public key X || Y
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorbel_license.h"

namespace quorbel::license {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kRecordVersion = 1;
inline constexpr std::size_t kRecordHeader = 8;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kWrappedKeySize = 32 + 97;
inline constexpr std::size_t kRecordMin = 132 + 1 + 2 + 1 + kSignatureSize;

struct Record {
  QuorbelLicenseTerms terms{};
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 16> chipId{};
  std::array<std::uint8_t, 64> publicKey{};  // X || Y
  Bytes wrappedDataKey;                      // empty, or kWrappedKeySize bytes
};

// The record's bytes without the signature; empty when the terms cannot be carried (too many
// limits, a name too long).
Bytes EncodeRecordBody(const Record& record);

// What parsing found: QL_OK, QL_NO_RECORD (no magic: a blank key), QL_RECORD_MALFORMED.
struct Parsed {
  int reason = QL_RECORD_MALFORMED;
  Record record;
  std::size_t length = 0;  // N, signature included
};
// Parses `bytes` (which may run on past the record); every length is checked against them.
Parsed ParseRecord(std::span<const std::uint8_t> bytes);

// N from the first kRecordHeader bytes, 0 when they are not a record's header.
std::size_t RecordLength(std::span<const std::uint8_t> header);

std::string Hex(std::span<const std::uint8_t> bytes);
// False unless `text` is exactly 2 * out.size() hex digits.
bool FromHex(const std::string& text, std::span<std::uint8_t> out);

}  // namespace quorbel::license
