// SPDX-License-Identifier: BSD-2-Clause
// The application's side: the check, the check of presence, and opening sealed resources.
#include <cstring>
#include <ctime>
#include <new>

#include "license/context.h"
#include "license/last_seen.h"
#include "license/sealed.h"
#include "quorbel_license.h"

namespace quorbel::license {
namespace {

struct ReasonEntry {
  int value;
  const char* name;
  const char* text;
};
#define QUORBEL_LICENSE_ENTRY_(name, value, text) {value, #name, text},
constexpr ReasonEntry kReasons[] = {QUORBEL_LICENSE_REASONS(QUORBEL_LICENSE_ENTRY_)};
#undef QUORBEL_LICENSE_ENTRY_

const ReasonEntry* FindReason(int reason) {
  for (const ReasonEntry& entry : kReasons) {
    if (entry.value == reason) return &entry;
  }
  return nullptr;
}

// Reads the record from the key: its header first, then the length it gives.
int ReadRecordBytes(QuorbelLicense* l, Bytes* bytes) {
  bytes->assign(QUORBEL_LICENSE_RECORD_MAX, 0);
  int rc = l->lib.YRead(bytes->data(), 0, static_cast<short>(kRecordHeader), ReadPassword1(l),
                        ReadPassword2(l), Key(l));
  if (rc != RC_OK) return rc == RC_READ_REFUSED ? QL_READ_REFUSED : ReasonOf(rc);
  const std::size_t length = RecordLength(*bytes);
  if (length == 0) return QL_NO_RECORD;
  if (length < kRecordMin || length > QUORBEL_LICENSE_RECORD_MAX) return QL_RECORD_MALFORMED;
  rc = l->lib.YRead(bytes->data() + kRecordHeader, static_cast<short>(kRecordHeader),
                    static_cast<short>(length - kRecordHeader), ReadPassword1(l), ReadPassword2(l),
                    Key(l));
  if (rc != RC_OK) return rc == RC_READ_REFUSED ? QL_READ_REFUSED : ReasonOf(rc);
  bytes->resize(length);
  return QL_OK;
}

// The key in hand is the one the record names: its identity, its chip, its pair's public half.
// (Answers a stand-in can fake: the challenge is what settles it.)
int MatchKey(QuorbelLicense* l, const Record& record) {
  int first = 0;
  int second = 0;
  int rc = l->lib.GetID(&first, &second, Key(l));
  if (rc != RC_OK) return ReasonOf(rc);
  std::array<std::uint8_t, 8> id{};
  for (int i = 0; i < 4; ++i) {
    id[i] = static_cast<std::uint8_t>(static_cast<unsigned>(first) >> (24 - 8 * i));
    id[4 + i] = static_cast<std::uint8_t>(static_cast<unsigned>(second) >> (24 - 8 * i));
  }
  char chipText[33] = {};
  rc = l->lib.GetChipID(chipText, Key(l));
  if (rc != RC_OK) return ReasonOf(rc);
  std::array<std::uint8_t, 16> chip{};
  if (id != record.keyId || !FromHex(chipText, chip) || chip != record.chipId) return QL_OTHER_KEY;
  char x[65] = {};
  char y[65] = {};
  unsigned char userBlock[80];
  rc = l->lib.Get_SM2_PubKey(x, y, userBlock, Key(l));
  if (rc == RC_STATUS_MARK) return QL_OTHER_PAIR;
  if (rc != RC_OK) return ReasonOf(rc);
  std::array<std::uint8_t, 64> pub{};
  if (!FromHex(x, std::span(pub).first<32>()) || !FromHex(y, std::span(pub).last<32>()) ||
      pub != record.publicKey) {
    return QL_OTHER_PAIR;
  }
  return QL_OK;
}

// A renewal replaces the key's record only for the same key, and only when it is newer.
int TakeUpdate(const QuorbelLicense* l, Record* record) {
  Record update;
  const int reason = VerifyRecord(l, l->update, &update);
  if (reason != QL_OK) return reason;
  if (update.keyId != record->keyId || update.chipId != record->chipId ||
      update.publicKey != record->publicKey || update.terms.product != record->terms.product ||
      update.terms.serial != record->terms.serial) {
    return QL_OTHER_KEY;
  }
  if (update.terms.issued > record->terms.issued) *record = update;
  return QL_OK;
}

std::int64_t Now(const QuorbelLicense* l) {
  return l->clock ? l->clock(l->clockArg) : static_cast<std::int64_t>(std::time(nullptr));
}

int Check(QuorbelLicense* l, std::uint64_t features) {
  if (!l->haveVendorPublic || !l->haveProduct || !l->haveReadPassword || !l->havePin) {
    return QL_BAD_ARGUMENT;
  }
  Bytes bytes;
  int reason = ReadRecordBytes(l, &bytes);
  if (reason != QL_OK) return reason;
  Record record;
  reason = VerifyRecord(l, bytes, &record);
  if (reason != QL_OK) return reason;
  if (!l->update.empty()) {
    reason = TakeUpdate(l, &record);
    if (reason != QL_OK) return reason;
  }
  const QuorbelLicenseTerms& t = record.terms;
  if (t.product != l->product) return QL_OTHER_PRODUCT;
  for (std::uint64_t serial : l->revoked) {
    if (serial == t.serial) return QL_REVOKED;
  }
  if ((features & ~t.features) != 0) return QL_FEATURE_MISSING;
  reason = MatchKey(l, record);
  if (reason != QL_OK) return reason;
  reason = Challenge(l, l->pin.data(), record.publicKey);
  if (reason != QL_OK) return reason;
  // Last, so that only the licensed key's checks move the time seen forward.
  const std::string dir = l->stateDir.empty() ? DefaultStateDir() : l->stateDir;
  reason = CheckTimes(dir, t.product, t.serial, {Now(l), t.issued, t.expires});
  if (reason != QL_OK) return reason;
  l->record = record;
  l->checked = true;
  return QL_OK;
}

}  // namespace

const char* Key(const QuorbelLicense* l) {
  return l->keyPath.c_str();
}
const char* ReadPassword1(QuorbelLicense* l) {
  return l->readPassword.text();
}
const char* ReadPassword2(QuorbelLicense* l) {
  return l->readPassword.text() + 16;
}

int ReasonOf(int rc) {
  switch (rc) {
    case RC_OK:
      return QL_OK;
    case RC_NO_KEY:
      return QL_NO_KEY;
    case RC_PIN_REFUSED:
      return QL_PIN_REFUSED;
    case RC_READ_REFUSED:
      return QL_READ_REFUSED;
    case RC_COMMAND_REFUSED:
      return QL_WRITE_REFUSED;
    case RC_NO_MEMORY:
      return QL_NO_MEMORY;
    default:
      return QL_KEY_FAILED;
  }
}

int Challenge(QuorbelLicense* l, const std::uint8_t* pin,
              std::span<const std::uint8_t, 64> publicKey) {
  std::array<std::uint8_t, 32> nonce{};
  if (!RandomBytes(nonce)) return QL_NO_MEMORY;
  const std::string message = "quorbel-license challenge 1 " + Hex(nonce);
  char answer[129] = {};
  const int rc = l->lib.YtSign(message.c_str(), answer, pin, Key(l));
  if (rc == RC_STATUS_MARK) return QL_OTHER_PAIR;
  if (rc != RC_OK) return ReasonOf(rc);
  std::memcpy(l->lastAnswer, answer, sizeof answer);
  l->lastAnswer[128] = '\0';
  // The key signs the SM3 digest of the message: the digest is the message of its signature.
  const std::array<std::uint8_t, 32> digest =
      Sm3(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  std::array<std::uint8_t, 64> signature{};
  if (!FromHex(std::string(answer, ::strnlen(answer, 128)), signature) ||
      !Sm2Verify(publicKey, digest, signature)) {
    return QL_ANSWER_INVALID;
  }
  return QL_OK;
}

bool SplitPassword(const char* text, std::string* first, std::string* second) {
  if (!text) return false;
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  *first = std::string(text, colon);
  *second = colon + 1;
  auto hex = [](const std::string& s) {
    if (s.empty() || s.size() > 8) return false;
    for (char c : s) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  return hex(*first) && hex(*second);
}

int VerifyRecord(const QuorbelLicense* l, std::span<const std::uint8_t> bytes, Record* record) {
  if (!l->haveVendorPublic) return QL_BAD_ARGUMENT;
  Parsed parsed = ParseRecord(bytes);
  if (parsed.reason != QL_OK) return parsed.reason;
  const std::size_t signedLength = parsed.length - kSignatureSize;
  std::span<const std::uint8_t, 64> signature(bytes.data() + signedLength, kSignatureSize);
  if (!Sm2Verify(l->vendorPublic, bytes.first(signedLength), signature)) {
    return QL_RECORD_SIGNATURE;
  }
  *record = parsed.record;
  return QL_OK;
}

void FillInfo(const Record& record, QuorbelLicenseInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->terms = record.terms;
  const std::string id = Hex(record.keyId);
  const std::string chip = Hex(record.chipId);
  const std::string x = Hex(std::span(record.publicKey).first<32>());
  const std::string y = Hex(std::span(record.publicKey).last<32>());
  std::memcpy(info->keyId, id.c_str(), id.size() + 1);
  std::memcpy(info->chipId, chip.c_str(), chip.size() + 1);
  std::memcpy(info->publicX, x.c_str(), x.size() + 1);
  std::memcpy(info->publicY, y.c_str(), y.size() + 1);
  info->productSealing = record.wrappedDataKey.empty() ? 0 : 1;
}

}  // namespace quorbel::license

using namespace quorbel::license;

extern "C" {

const char* quorbel_license_reason_name(int reason) {
  const ReasonEntry* entry = FindReason(reason);
  return entry ? entry->name : "QL_UNKNOWN";
}

const char* quorbel_license_reason_text(int reason) {
  const ReasonEntry* entry = FindReason(reason);
  return entry ? entry->text : "";
}

int quorbel_license_open(QuorbelLicense** out, const char* library) {
  if (!out) return QL_BAD_ARGUMENT;
  *out = nullptr;
  auto* l = new (std::nothrow) QuorbelLicense;
  if (!l) return QL_NO_MEMORY;
  if (!l->vendorSecret.ok() || !l->readPassword.ok() || !l->pin.ok()) {
    delete l;
    return QL_NO_MEMORY;
  }
  if (!l->lib.Open(library)) {
    delete l;
    return QL_NO_LIBRARY;
  }
  *out = l;
  return QL_OK;
}

void quorbel_license_close(QuorbelLicense* l) {
  if (!l) return;
  l->lib.Close();
  delete l;
}

int quorbel_license_set_vendor_key(QuorbelLicense* l, const char* x, const char* y) {
  std::array<std::uint8_t, 64> pub{};
  if (!l || !x || !y || !FromHex(x, std::span(pub).first<32>()) ||
      !FromHex(y, std::span(pub).last<32>())) {
    return QL_BAD_ARGUMENT;
  }
  l->vendorPublic = pub;
  l->haveVendorPublic = true;
  return QL_OK;
}

int quorbel_license_set_product(QuorbelLicense* l, uint32_t product) {
  if (!l) return QL_BAD_ARGUMENT;
  l->product = product;
  l->haveProduct = true;
  return QL_OK;
}

int quorbel_license_set_read_password(QuorbelLicense* l, const char* p1, const char* p2) {
  if (!l || !p1 || !p2 || std::strlen(p1) > 8 || std::strlen(p2) > 8) return QL_BAD_ARGUMENT;
  l->readPassword.Clear();
  std::memcpy(l->readPassword.text(), p1, std::strlen(p1));
  std::memcpy(l->readPassword.text() + 16, p2, std::strlen(p2));
  l->haveReadPassword = true;
  return QL_OK;
}

int quorbel_license_set_pin(QuorbelLicense* l, const unsigned char* pin, size_t length) {
  if (!l || !pin || length != 16) return QL_BAD_ARGUMENT;
  std::memcpy(l->pin.data(), pin, 16);
  l->havePin = true;
  return QL_OK;
}

int quorbel_license_set_key(QuorbelLicense* l, const char* keyPath) {
  if (!l) return QL_BAD_ARGUMENT;
  l->keyPath = keyPath ? keyPath : "";
  l->checked = false;
  return QL_OK;
}

int quorbel_license_revoke(QuorbelLicense* l, uint64_t serial) {
  if (!l) return QL_BAD_ARGUMENT;
  l->revoked.push_back(serial);
  return QL_OK;
}

int quorbel_license_set_state_dir(QuorbelLicense* l, const char* dir) {
  if (!l || (dir && dir[0] != '/')) return QL_BAD_ARGUMENT;
  l->stateDir = dir ? dir : "";
  return QL_OK;
}

int quorbel_license_set_clock(QuorbelLicense* l, int64_t (*now)(void*), void* arg) {
  if (!l) return QL_BAD_ARGUMENT;
  l->clock = now;
  l->clockArg = arg;
  return QL_OK;
}

int quorbel_license_set_update(QuorbelLicense* l, const unsigned char* record, size_t length) {
  if (!l || (!record && length) || length > QUORBEL_LICENSE_RECORD_MAX) return QL_BAD_ARGUMENT;
  l->update.assign(record, record + length);
  return QL_OK;
}

int quorbel_license_check(QuorbelLicense* l, uint64_t features) {
  if (!l) return QL_BAD_ARGUMENT;
  l->checked = false;
  return Check(l, features);
}

int quorbel_license_present(QuorbelLicense* l) {
  if (!l) return QL_BAD_ARGUMENT;
  if (!l->checked) return QL_NOT_CHECKED;
  const int reason = Challenge(l, l->pin.data(), l->record.publicKey);
  if (reason != QL_OK) l->checked = false;
  return reason;
}

int quorbel_license_info(QuorbelLicense* l, QuorbelLicenseInfo* info) {
  if (!l || !info) return QL_BAD_ARGUMENT;
  if (!l->checked) return QL_NOT_CHECKED;
  FillInfo(l->record, info);
  return QL_OK;
}

int quorbel_license_last_answer(QuorbelLicense* l, char* signature) {
  if (!l || !signature) return QL_BAD_ARGUMENT;
  std::memcpy(signature, l->lastAnswer, sizeof l->lastAnswer);
  return QL_OK;
}

int quorbel_license_unseal(QuorbelLicense* l, const unsigned char* sealed, size_t length,
                           unsigned char* out, size_t capacity, size_t* outLength) {
  if (!l || !sealed || !out || !outLength) return QL_BAD_ARGUMENT;
  if (!l->checked) return QL_NOT_CHECKED;
  return Unseal(l, std::span(sealed, length), std::span(out, capacity), outLength);
}

int quorbel_license_read_record(QuorbelLicense* l, unsigned char* record, size_t capacity,
                                size_t* recordLength) {
  if (!l || !record || !recordLength || !l->haveReadPassword) return QL_BAD_ARGUMENT;
  Bytes bytes;
  const int reason = ReadRecordBytes(l, &bytes);
  if (reason != QL_OK) return reason;
  if (bytes.size() > capacity) return QL_BUFFER_SMALL;
  std::memcpy(record, bytes.data(), bytes.size());
  *recordLength = bytes.size();
  return QL_OK;
}

int quorbel_license_verify_record(QuorbelLicense* l, const unsigned char* record, size_t length,
                                  QuorbelLicenseInfo* info) {
  if (!l || !record || !info) return QL_BAD_ARGUMENT;
  Record parsed;
  const int reason = VerifyRecord(l, std::span(record, length), &parsed);
  if (reason == QL_OK) FillInfo(parsed, info);
  return reason;
}

}  // extern "C"
