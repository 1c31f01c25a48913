// SPDX-License-Identifier: BSD-2-Clause
// The vendor's side: the vendor key files, provisioning a key, sealing resources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "license/context.h"
#include "license/sealed.h"
#include "quorbel_license.h"

namespace quorbel::license {
namespace {

constexpr char kPrivateHeading[] = "quorbel-license vendor key 1\n";
constexpr char kPublicHeading[] = "quorbel-license vendor public key 1\n";
constexpr std::size_t kKeyFileMax = 4096;

// Creates `path` with `mode`, never over an existing file or through a link, and writes `text`.
bool CreateFile(const char* path, mode_t mode, const char* text, std::size_t length) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < length;) {
    const ssize_t n = ::write(fd, text + done, length - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) ::unlink(path);
  return ok;
}

// Reads a key file whole into `text` (kKeyFileMax bytes, NUL-terminated). A private file must be
// a plain file of this user that no one else may read.
bool ReadKeyFile(const char* path, bool isPrivate, char* text) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size < static_cast<off_t>(kKeyFileMax) &&
            (!isPrivate || (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0));
  std::size_t done = 0;
  while (ok) {
    const ssize_t n = ::read(fd, text + done, kKeyFileMax - 1 - done);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text[ok ? done : 0] = '\0';
  return ok;
}

// The 2 * out.size() digits after "\n<label> " in `text`.
bool Field(const char* text, const char* label, std::span<std::uint8_t> out) {
  const std::string key = std::string("\n") + label + " ";
  const char* at = std::strstr(text, key.c_str());
  if (!at) return false;
  at += key.size();
  const std::size_t digits = out.size() * 2;
  if (std::strlen(at) < digits || (at[digits] != '\n' && at[digits] != '\0')) return false;
  // FromHex takes a std::string; the digits pass through one that is cleared after.
  std::string field(at, digits);
  const bool ok = FromHex(field, out);
  Wipe(field.data(), field.size());
  return ok;
}

int WriteVendorFiles(const char* privatePath, const char* publicPath) {
  SecretBuffer secret(64);  // private key, data key
  SecretBuffer text(512);
  std::array<std::uint8_t, 64> pub{};
  if (!secret.ok() || !text.ok()) return QL_NO_MEMORY;
  if (!Sm2Generate(std::span<std::uint8_t, 32>(secret.data(), 32), pub) ||
      !RandomBytes(std::span(secret.data() + 32, 32))) {
    return QL_NO_MEMORY;
  }
  const std::string x = Hex(std::span(pub).first<32>());
  const std::string y = Hex(std::span(pub).last<32>());
  // Hex digits written straight into the locked buffer: no copy of the key elsewhere.
  static const char kDigits[] = "0123456789ABCDEF";
  char* p = text.text();
  auto put = [&](const char* s) { p = std::copy(s, s + std::strlen(s), p); };
  auto putHex = [&](const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      *p++ = kDigits[bytes[i] >> 4];
      *p++ = kDigits[bytes[i] & 15];
    }
  };
  put(kPrivateHeading);
  put("private ");
  putHex(secret.data(), 32);
  put("\ndata-key ");
  putHex(secret.data() + 32, 32);
  put(("\nx " + x + "\ny " + y + "\n").c_str());
  if (!CreateFile(privatePath, 0600, text.text(), static_cast<std::size_t>(p - text.text()))) {
    return QL_FILE;
  }
  const std::string publicText = std::string(kPublicHeading) + "x " + x + "\ny " + y + "\n";
  if (!CreateFile(publicPath, 0644, publicText.data(), publicText.size())) {
    ::unlink(privatePath);
    return QL_FILE;
  }
  return QL_OK;
}

int LoadPublic(QuorbelLicense* l, const char* text) {
  std::array<std::uint8_t, 64> pub{};
  if (!Field(text, "x", std::span(pub).first<32>()) ||
      !Field(text, "y", std::span(pub).last<32>())) {
    return QL_VENDOR_KEY;
  }
  l->vendorPublic = pub;
  l->haveVendorPublic = true;
  return QL_OK;
}

int Provision(QuorbelLicense* l, const QuorbelLicenseTerms* terms, bool productSealing,
              const char* currentRead, const char* currentWrite, const char* newRead,
              const char* newWrite, const std::uint8_t* currentPin, const std::uint8_t* newPin,
              bool force, std::uint8_t* recordOut, std::size_t* recordLength) {
  std::string r1, r2, w1, w2, nr1, nr2, nw1, nw2;
  // The passwords' copies are cleared on every way out.
  struct Clear {
    std::array<std::string*, 8> secrets;
    ~Clear() {
      for (std::string* secret : secrets) Wipe(secret->data(), secret->size());
    }
  } clear{{&r1, &r2, &w1, &w2, &nr1, &nr2, &nw1, &nw2}};
  if (!l->haveVendorSecret || !terms || !currentPin || !newPin || !recordOut || !recordLength ||
      !SplitPassword(currentRead, &r1, &r2) || !SplitPassword(currentWrite, &w1, &w2) ||
      !SplitPassword(newRead, &nr1, &nr2) || !SplitPassword(newWrite, &nw1, &nw2)) {
    return QL_BAD_ARGUMENT;
  }
  const char* key = Key(l);
  KeyLibrary& q = l->lib;
  // A key that holds a licence, or whose read password is no longer the one given, is not blank.
  std::uint8_t header[kRecordHeader] = {};
  int rc = q.YRead(header, 0, sizeof header, r1.c_str(), r2.c_str(), key);
  if (rc != RC_OK && rc != RC_READ_REFUSED) return ReasonOf(rc);
  if (!force && (rc == RC_READ_REFUSED || RecordLength(header) != 0)) return QL_ALREADY_LICENSED;
  // The write password is proved before anything changes: a zero header is no record.
  std::uint8_t zeros[QUORBEL_LICENSE_RECORD_MAX] = {};
  rc = q.YWrite(zeros, 0, kRecordHeader, w1.c_str(), w2.c_str(), key);
  if (rc != RC_OK) return ReasonOf(rc);
  rc = q.YtSetPin(currentPin, newPin, key);
  if (rc != RC_OK) return ReasonOf(rc);

  Record record;
  record.terms = *terms;
  int first = 0;
  int second = 0;
  char chip[33] = {};
  rc = q.GetID(&first, &second, key);
  if (rc == RC_OK) rc = q.GetChipID(chip, key);
  if (rc != RC_OK) return ReasonOf(rc);
  for (int i = 0; i < 4; ++i) {
    record.keyId[i] = static_cast<std::uint8_t>(static_cast<unsigned>(first) >> (24 - 8 * i));
    record.keyId[4 + i] = static_cast<std::uint8_t>(static_cast<unsigned>(second) >> (24 - 8 * i));
  }
  if (!FromHex(chip, record.chipId)) return QL_KEY_FAILED;
  {
    // The key hands its private half out with the pair: it lands in locked memory that is
    // cleared at once, and is never copied, logged or written anywhere.
    SecretBuffer privateHalf(65);
    if (!privateHalf.ok()) return QL_NO_MEMORY;
    char x[65] = {};
    char y[65] = {};
    rc = q.YT_GenKeyPair(privateHalf.text(), x, y, key);
    privateHalf.Clear();
    if (rc != RC_OK) return ReasonOf(rc);
    if (!FromHex(x, std::span(record.publicKey).first<32>()) ||
        !FromHex(y, std::span(record.publicKey).last<32>())) {
      return QL_KEY_FAILED;
    }
  }
  // The pair answers as it should before a licence is bound to it.
  int reason = Challenge(l, newPin, record.publicKey);
  if (reason != QL_OK) return reason;
  if (productSealing) {
    reason = WrapToKey(l, record.publicKey,
                       std::span<const std::uint8_t, 32>(l->vendorSecret.data() + 32, 32),
                       &record.wrappedDataKey);
    if (reason != QL_OK) return reason;
  }
  const Bytes bytes = SignRecord(l, record);
  if (bytes.empty()) return QL_BAD_ARGUMENT;
  // The whole record area: no tail of an earlier, longer record stays behind.
  std::memcpy(zeros, bytes.data(), bytes.size());
  rc = q.YWrite(zeros, 0, QUORBEL_LICENSE_RECORD_MAX, w1.c_str(), w2.c_str(), key);
  if (rc == RC_OK) rc = q.SetReadPassword(w1.c_str(), w2.c_str(), nr1.c_str(), nr2.c_str(), key);
  if (rc == RC_OK) rc = q.SetWritePassword(w1.c_str(), w2.c_str(), nw1.c_str(), nw2.c_str(), key);
  if (rc != RC_OK) return ReasonOf(rc);
  std::memcpy(recordOut, bytes.data(), bytes.size());
  *recordLength = bytes.size();
  return QL_OK;
}

}  // namespace

Bytes SignRecord(const QuorbelLicense* l, const Record& record) {
  Bytes bytes = EncodeRecordBody(record);
  std::array<std::uint8_t, 64> signature{};
  if (bytes.empty() || !l->haveVendorSecret ||
      !Sm2Sign(std::span<const std::uint8_t, 32>(l->vendorSecret.data(), 32), l->vendorPublic,
               bytes, signature)) {
    return {};
  }
  bytes.insert(bytes.end(), signature.begin(), signature.end());
  return bytes;
}

}  // namespace quorbel::license

using namespace quorbel::license;

extern "C" {

int quorbel_license_vendor_keygen(const char* privatePath, const char* publicPath) {
  if (!privatePath || !publicPath || !privatePath[0] || !publicPath[0]) return QL_BAD_ARGUMENT;
  return WriteVendorFiles(privatePath, publicPath);
}

int quorbel_license_load_vendor_key(QuorbelLicense* l, const char* path) {
  if (!l || !path) return QL_BAD_ARGUMENT;
  SecretBuffer text(kKeyFileMax);
  if (!text.ok()) return QL_NO_MEMORY;
  if (!ReadKeyFile(path, true, text.text()) ||
      std::strncmp(text.text(), kPrivateHeading, sizeof kPrivateHeading - 1) != 0) {
    return QL_VENDOR_KEY;
  }
  const char* body = text.text() + sizeof kPrivateHeading - 2;  // from its newline
  if (!Field(body, "private", std::span(l->vendorSecret.data(), 32)) ||
      !Field(body, "data-key", std::span(l->vendorSecret.data() + 32, 32)) ||
      LoadPublic(l, body) != QL_OK) {
    l->vendorSecret.Clear();
    return QL_VENDOR_KEY;
  }
  l->haveVendorSecret = true;
  return QL_OK;
}

int quorbel_license_load_vendor_public(QuorbelLicense* l, const char* path) {
  if (!l || !path) return QL_BAD_ARGUMENT;
  char text[kKeyFileMax];
  if (!ReadKeyFile(path, false, text) ||
      std::strncmp(text, kPublicHeading, sizeof kPublicHeading - 1) != 0) {
    return QL_VENDOR_KEY;
  }
  return LoadPublic(l, text + sizeof kPublicHeading - 2);
}

int quorbel_license_provision(QuorbelLicense* l, const QuorbelLicenseTerms* terms,
                              int productSealing, const char* currentRead, const char* currentWrite,
                              const char* newRead, const char* newWrite,
                              const unsigned char* currentPin, const unsigned char* newPin,
                              int force, unsigned char* record, size_t* recordLength) {
  if (!l) return QL_BAD_ARGUMENT;
  return Provision(l, terms, productSealing != 0, currentRead, currentWrite, newRead, newWrite,
                   currentPin, newPin, force != 0, record, recordLength);
}

int quorbel_license_renew(QuorbelLicense* l, const unsigned char* record, size_t recordLength,
                          const QuorbelLicenseTerms* terms, unsigned char* out, size_t* outLength) {
  if (!l || !record || !terms || !out || !outLength || !l->haveVendorSecret) {
    return QL_BAD_ARGUMENT;
  }
  Record renewed;
  const int reason = VerifyRecord(l, std::span(record, recordLength), &renewed);
  if (reason != QL_OK) return reason;
  // The key binding, product and serial stay; the rest is the renewal's.
  const std::uint32_t product = renewed.terms.product;
  const std::uint64_t serial = renewed.terms.serial;
  renewed.terms = *terms;
  renewed.terms.product = product;
  renewed.terms.serial = serial;
  const Bytes bytes = SignRecord(l, renewed);
  if (bytes.empty()) return QL_BAD_ARGUMENT;
  std::memcpy(out, bytes.data(), bytes.size());
  *outLength = bytes.size();
  return QL_OK;
}

size_t quorbel_license_sealed_overhead(int forOneKey) {
  return SealedOverhead(forOneKey != 0);
}

int quorbel_license_seal(QuorbelLicense* l, const unsigned char* record, size_t recordLength,
                         const unsigned char* plain, size_t length, unsigned char* out,
                         size_t capacity, size_t* outLength) {
  if (!l || (!plain && length) || !out || !outLength) return QL_BAD_ARGUMENT;
  if (!record)
    return Seal(l, nullptr, std::span(plain, length), std::span(out, capacity), outLength);
  Record parsed;
  const int reason = VerifyRecord(l, std::span(record, recordLength), &parsed);
  if (reason != QL_OK) return reason;
  return Seal(l, &parsed, std::span(plain, length), std::span(out, capacity), outLength);
}

}  // extern "C"
