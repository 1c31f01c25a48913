// SPDX-License-Identifier: BSD-2-Clause
#include "license/sealed.h"

#include <cstring>

namespace quorbel::license {
namespace {

constexpr std::uint8_t kSealMagic[4] = {'Q', 'L', 'S', 'E'};
constexpr std::size_t kSealFixed = 20;

std::size_t HeaderLength(std::uint8_t mode) {
  return kSealFixed + (mode == kSealOneKey ? kWrappedKeySize : 0);
}

void PutNumber(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::uint64_t GetNumber(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

}  // namespace

std::size_t SealedOverhead(bool oneKey) {
  return HeaderLength(oneKey ? kSealOneKey : kSealProduct) + kNonceSize + kTagSize;
}

int WrapToKey(QuorbelLicense* l, std::span<const std::uint8_t, 64> publicKey,
              std::span<const std::uint8_t, 32> dataKey, Bytes* wrapped) {
  const std::string x = Hex(publicKey.first<32>());
  const std::string y = Hex(publicKey.last<32>());
  wrapped->assign(kWrappedKeySize, 0);
  int rc = l->lib.IniSM2();
  if (rc == RC_OK) rc = l->lib.SM2Enc(dataKey.data(), 32, wrapped->data(), x.c_str(), y.c_str());
  l->lib.ReleaseSM2();
  return rc == RC_OK ? QL_OK : QL_KEY_FAILED;
}

int Seal(QuorbelLicense* l, const Record* record, std::span<const std::uint8_t> plain,
         std::span<std::uint8_t> out, std::size_t* outLength) {
  const std::uint8_t mode = record ? kSealOneKey : kSealProduct;
  const std::size_t header = HeaderLength(mode);
  const std::size_t total = header + kNonceSize + plain.size() + kTagSize;
  if (out.size() < total) return QL_BUFFER_SMALL;
  if (!record && (!l->haveVendorSecret || !l->haveProduct)) return QL_BAD_ARGUMENT;
  SecretBuffer key(32);
  if (!key.ok()) return QL_NO_MEMORY;
  std::memcpy(out.data(), kSealMagic, 4);
  out[4] = 1;
  out[5] = mode;
  PutNumber(&out[6], header, 2);
  PutNumber(&out[8], record ? record->terms.product : l->product, 4);
  PutNumber(&out[12], record ? record->terms.serial : 0, 8);
  if (record) {
    if (!RandomBytes(std::span(key.data(), 32))) return QL_NO_MEMORY;
    Bytes wrapped;
    const int reason = WrapToKey(l, record->publicKey,
                                 std::span<const std::uint8_t, 32>(key.data(), 32), &wrapped);
    if (reason != QL_OK) return reason;
    std::memcpy(&out[kSealFixed], wrapped.data(), wrapped.size());
  } else {
    std::memcpy(key.data(), l->vendorSecret.data() + 32, 32);
  }
  std::span<std::uint8_t, kNonceSize> nonce(&out[header], kNonceSize);
  if (!RandomBytes(nonce) || !AeadSeal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                                       out.first(header), plain, &out[header + kNonceSize])) {
    return QL_NO_MEMORY;
  }
  *outLength = total;
  return QL_OK;
}

int Unseal(QuorbelLicense* l, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
           std::size_t* outLength) {
  if (sealed.size() < kSealFixed || std::memcmp(sealed.data(), kSealMagic, 4) != 0 ||
      sealed[4] != 1 || (sealed[5] != kSealProduct && sealed[5] != kSealOneKey)) {
    return QL_SEAL_MALFORMED;
  }
  const std::uint8_t mode = sealed[5];
  const std::size_t header = HeaderLength(mode);
  if (GetNumber(&sealed[6], 2) != header || sealed.size() < header + kNonceSize + kTagSize) {
    return QL_SEAL_MALFORMED;
  }
  const std::size_t length = sealed.size() - header - kNonceSize - kTagSize;
  if (out.size() < length) return QL_BUFFER_SMALL;
  const Record& record = l->record;
  if (GetNumber(&sealed[8], 4) != record.terms.product) return QL_SEAL_OTHER_KEY;
  std::span<const std::uint8_t> wrapped;
  if (mode == kSealOneKey) {
    if (GetNumber(&sealed[12], 8) != record.terms.serial) return QL_SEAL_OTHER_KEY;
    wrapped = sealed.subspan(kSealFixed, kWrappedKeySize);
  } else {
    if (record.wrappedDataKey.empty()) return QL_SEAL_OTHER_KEY;
    wrapped = record.wrappedDataKey;
  }
  SecretBuffer key(32);
  if (!key.ok()) return QL_NO_MEMORY;
  const int rc = l->lib.SM2_DecBuf(wrapped.data(), key.data(), static_cast<int>(wrapped.size()),
                                   l->pin.data(), Key(l));
  if (rc == RC_SM2_NOT_DONE) return QL_SEAL_OTHER_KEY;
  if (rc != RC_OK) return ReasonOf(rc);
  std::span<const std::uint8_t, kNonceSize> nonce(&sealed[header], kNonceSize);
  if (!AeadOpen(std::span<const std::uint8_t, 32>(key.data(), 32), nonce, sealed.first(header),
                sealed.subspan(header + kNonceSize), out.data())) {
    return QL_SEAL_DAMAGED;
  }
  *outLength = length;
  return QL_OK;
}

}  // namespace quorbel::license
