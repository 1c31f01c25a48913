// SPDX-License-Identifier: BSD-2-Clause
// The state behind a QuorbelLicense handle, shared by the application's and the vendor's calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "license/crypto.h"
#include "license/key_library.h"
#include "license/record.h"

struct QuorbelLicense {
  quorbel::license::KeyLibrary lib;
  std::string keyPath;
  bool haveVendorPublic = false;
  std::array<std::uint8_t, 64> vendorPublic{};
  // The vendor's private key (32 bytes) and the product's data key (32 bytes).
  quorbel::license::SecretBuffer vendorSecret{64};
  bool haveVendorSecret = false;
  bool haveProduct = false;
  std::uint32_t product = 0;
  // Two password texts of up to 8 digits, each with its NUL: at 0 and at 16.
  quorbel::license::SecretBuffer readPassword{32};
  bool haveReadPassword = false;
  quorbel::license::SecretBuffer pin{16};
  bool havePin = false;
  std::vector<std::uint64_t> revoked;
  std::string stateDir;
  std::int64_t (*clock)(void*) = nullptr;
  void* clockArg = nullptr;
  // A renewal to prefer over the key's record, as given.
  quorbel::license::Bytes update;
  // The record of the last passing check.
  bool checked = false;
  quorbel::license::Record record;
  char lastAnswer[129] = {};
};

namespace quorbel::license {

const char* Key(const QuorbelLicense* l);
const char* ReadPassword1(QuorbelLicense* l);
const char* ReadPassword2(QuorbelLicense* l);
// The reason for a key call's result code, when it is not RC_OK.
int ReasonOf(int rc);
// Has the key sign a fresh challenge with `pin` and verifies the answer against publicKey.
int Challenge(QuorbelLicense* l, const std::uint8_t* pin,
              std::span<const std::uint8_t, 64> publicKey);
// Splits "p1:p2" into two texts of at most 8 characters; false when it is not such a text.
bool SplitPassword(const char* text, std::string* first, std::string* second);
// Verifies and parses record bytes against the vendor's public key.
int VerifyRecord(const QuorbelLicense* l, std::span<const std::uint8_t> bytes, Record* record);
void FillInfo(const Record& record, QuorbelLicenseInfo* info);
// Signs a record's body with the loaded vendor key; the whole record, or empty.
Bytes SignRecord(const QuorbelLicense* l, const Record& record);

}  // namespace quorbel::license
