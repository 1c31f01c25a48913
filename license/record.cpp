// SPDX-License-Identifier: BSD-2-Clause
#include "license/record.h"

#include <cstring>

namespace quorbel::license {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'L', 'I', 'C'};

void Put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <std::size_t N>
void PutBytes(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads fields in order; once a read would pass the end, every later one fails too.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Take(std::size_t n, std::span<const std::uint8_t>* out) {
    if (!ok_ || n > bytes_.size() - at_) return ok_ = false;
    *out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  std::uint64_t Number(int n) {
    std::span<const std::uint8_t> field;
    if (!Take(static_cast<std::size_t>(n), &field)) return 0;
    std::uint64_t value = 0;
    for (std::uint8_t b : field) value = value << 8 | b;
    return value;
  }
  template <std::size_t N>
  void Copy(std::array<std::uint8_t, N>& out) {
    std::span<const std::uint8_t> field;
    if (Take(N, &field)) std::memcpy(out.data(), field.data(), N);
  }
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

Bytes EncodeRecordBody(const Record& record) {
  const QuorbelLicenseTerms& t = record.terms;
  const std::size_t nameLength = ::strnlen(t.name, sizeof t.name);
  if (t.limitCount > QUORBEL_LICENSE_MAX_LIMITS || nameLength > QUORBEL_LICENSE_NAME_MAX ||
      (!record.wrappedDataKey.empty() && record.wrappedDataKey.size() != kWrappedKeySize)) {
    return {};
  }
  Bytes out(kMagic, kMagic + 4);
  out.push_back(kRecordVersion);
  out.push_back(0);
  Put(out, 0, 2);  // the length, once known
  Put(out, t.product, 4);
  Put(out, t.serial, 8);
  Put(out, static_cast<std::uint64_t>(t.issued), 8);
  Put(out, static_cast<std::uint64_t>(t.expires), 8);
  Put(out, t.features, 8);
  PutBytes(out, record.keyId);
  PutBytes(out, record.chipId);
  PutBytes(out, record.publicKey);
  out.push_back(static_cast<std::uint8_t>(t.limitCount));
  for (std::uint32_t i = 0; i < t.limitCount; ++i) {
    Put(out, t.limits[i].id, 2);
    Put(out, t.limits[i].value, 4);
  }
  Put(out, record.wrappedDataKey.size(), 2);
  out.insert(out.end(), record.wrappedDataKey.begin(), record.wrappedDataKey.end());
  out.push_back(static_cast<std::uint8_t>(nameLength));
  out.insert(out.end(), t.name, t.name + nameLength);
  const std::size_t whole = out.size() + kSignatureSize;
  out[6] = static_cast<std::uint8_t>(whole >> 8);
  out[7] = static_cast<std::uint8_t>(whole);
  return out;
}

std::size_t RecordLength(std::span<const std::uint8_t> header) {
  if (header.size() < kRecordHeader || std::memcmp(header.data(), kMagic, 4) != 0) return 0;
  return static_cast<std::size_t>(header[6]) << 8 | header[7];
}

Parsed ParseRecord(std::span<const std::uint8_t> bytes) {
  Parsed parsed;
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    parsed.reason = QL_NO_RECORD;
    return parsed;
  }
  const std::size_t whole = RecordLength(bytes);
  if (whole < kRecordMin || whole > QUORBEL_LICENSE_RECORD_MAX || whole > bytes.size() ||
      bytes[4] != kRecordVersion || bytes[5] != 0) {
    return parsed;
  }
  // Only the bytes before the signature are fields.
  Reader in(bytes.subspan(kRecordHeader, whole - kRecordHeader - kSignatureSize));
  Record& r = parsed.record;
  QuorbelLicenseTerms& t = r.terms;
  t.product = static_cast<std::uint32_t>(in.Number(4));
  t.serial = in.Number(8);
  t.issued = static_cast<std::int64_t>(in.Number(8));
  t.expires = static_cast<std::int64_t>(in.Number(8));
  t.features = in.Number(8);
  in.Copy(r.keyId);
  in.Copy(r.chipId);
  in.Copy(r.publicKey);
  t.limitCount = static_cast<std::uint32_t>(in.Number(1));
  if (t.limitCount > QUORBEL_LICENSE_MAX_LIMITS) return parsed;
  for (std::uint32_t i = 0; i < t.limitCount; ++i) {
    t.limits[i].id = static_cast<std::uint16_t>(in.Number(2));
    t.limits[i].value = static_cast<std::uint32_t>(in.Number(4));
  }
  const std::size_t wrapped = in.Number(2);
  if (wrapped != 0 && wrapped != kWrappedKeySize) return parsed;
  std::span<const std::uint8_t> field;
  if (in.Take(wrapped, &field)) r.wrappedDataKey.assign(field.begin(), field.end());
  const std::size_t nameLength = in.Number(1);
  if (nameLength > QUORBEL_LICENSE_NAME_MAX) return parsed;
  if (in.Take(nameLength, &field)) std::memcpy(t.name, field.data(), nameLength);
  t.name[nameLength] = '\0';
  // Every byte before the signature is a field: nothing unsigned-for trails them.
  if (!in.ok() || in.at() != whole - kRecordHeader - kSignatureSize) return parsed;
  if (t.expires < 0 || t.issued < 0 || ::strlen(t.name) != nameLength) return parsed;
  parsed.reason = QL_OK;
  parsed.length = whole;
  return parsed;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool FromHex(const std::string& text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit(text[2 * i]);
    int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace quorbel::license
