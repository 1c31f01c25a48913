// SPDX-License-Identifier: BSD-2-Clause
// The licence record parser on arbitrary bytes: it reads nothing outside them, and what it
// accepts encodes back to exactly the bytes it was parsed from.
#include <cstdlib>
#include <cstring>

#include "license/record.h"

using namespace quorbel::license;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
  Bytes bytes(data, data + size);
  const Parsed parsed = ParseRecord(bytes);
  if (parsed.reason != QL_OK) {
    if (parsed.reason != QL_NO_RECORD && parsed.reason != QL_RECORD_MALFORMED) std::abort();
    return 0;
  }
  if (parsed.length > size || parsed.length > QUORBEL_LICENSE_RECORD_MAX ||
      parsed.length != RecordLength(bytes)) {
    std::abort();
  }
  const Bytes body = EncodeRecordBody(parsed.record);
  if (body.size() + kSignatureSize != parsed.length ||
      std::memcmp(body.data(), bytes.data(), body.size()) != 0) {
    std::abort();
  }
  return 0;
}
