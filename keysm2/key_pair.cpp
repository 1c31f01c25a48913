// SPDX-License-Identifier: BSD-2-Clause
// The key pair and PIN a key holds.
#include <openssl/crypto.h>

#include <cstring>

#include "base/secure_clear.h"
#include "frame/hex_text.h"
#include "keysm2/key_command.h"
#include "keysm2/key_sm2.h"

namespace quorbel {

namespace {

constexpr int kFieldBytes = 32;
constexpr int kFieldDigits = 64;

// A key or coordinate text into a 32-byte field that starts cleared. Exactly 64 digits are
// read two per byte. A shorter text is a number without its leading zeros and lands
// right-aligned (as the signer digest reads X and Y), so that no field byte is left to
// chance; of a longer text only the first 64 characters count.
void ParseKeyField(const char* text, std::uint8_t* field) {
  std::memset(field, 0, kFieldBytes);
  const std::size_t length = TextLength(text);
  if (length >= static_cast<std::size_t>(kFieldDigits)) {
    ParseHexBytes(text, field, kFieldBytes);
    return;
  }
  char padded[kFieldDigits + 1];
  std::memset(padded, '0', kFieldDigits);
  if (length != 0) std::memcpy(padded + kFieldDigits - length, text, length);
  padded[kFieldDigits] = '\0';
  ParseHexBytes(padded, field, kFieldBytes);
}

// Clears an output text (65 bytes) and, when the command succeeded, writes the field.
void WriteKeyText(char* text, const std::uint8_t* field, bool succeeded) {
  std::memset(text, 0, kKeyTextBytes);
  if (succeeded) FormatHexBytes(text, field, kFieldBytes);
}

}  // namespace

int KeyGenerateKeyPair(char* privateKey, char* x, char* y, const char* keyPath) {
  std::uint8_t answer[98] = {};
  const int rc = HeldKeySm2Command(keyPath, KeyRequest(kGenerateKeyPairCommand), 2, answer,
                                   sizeof answer, {{0, AnswerCheck::kMark, RC_KEYGEN_REFUSED}});
  // Offset 33 is the point's leading byte, which the texts do not carry.
  WriteKeyText(privateKey, answer + 1, rc == RC_OK);
  WriteKeyText(x, answer + 34, rc == RC_OK);
  WriteKeyText(y, answer + 66, rc == RC_OK);
  OPENSSL_cleanse(answer, sizeof answer);
  return rc;
}

int KeyStoreKeyPair(const char* privateKey, const char* x, const char* y,
                    const std::uint8_t* userBlock, const char* keyPath) {
  KeyRequest request(kStoreKeyPairCommand);
  ParseKeyField(privateKey, request.at(2));
  ParseKeyField(x, request.at(34));
  ParseKeyField(y, request.at(66));
  if (userBlock) std::memcpy(request.at(98), userBlock, kUserBlockBytes);
  std::uint8_t answer[1] = {};
  const int rc = HeldKeySm2Command(keyPath, request, 178, answer, sizeof answer,
                                   {{0, AnswerCheck::kMark, RC_STATUS_MARK}});
  OPENSSL_cleanse(request.at(2), kFieldBytes);
  return rc;
}

int KeyReadPublicKey(char* x, char* y, std::uint8_t* userBlock, const char* keyPath) {
  std::uint8_t answer[146] = {};
  const int rc = HeldKeySm2Command(keyPath, KeyRequest(kReadPublicKeyCommand), 2, answer,
                                   sizeof answer, {{0, AnswerCheck::kMark, RC_STATUS_MARK}});
  if (rc == RC_OK) std::memcpy(userBlock, answer + 65, kUserBlockBytes);
  WriteKeyText(x, answer + 1, rc == RC_OK);
  WriteKeyText(y, answer + 33, rc == RC_OK);
  return rc;
}

int KeySetPin(const std::uint8_t* currentPin, const std::uint8_t* newPin, const char* keyPath) {
  KeyRequest request(kSetPinCommand);
  ScopedClear clearRequest(request);  // both PINs
  std::memcpy(request.at(2), currentPin, kPinBytes);
  std::memcpy(request.at(18), newPin, kPinBytes);
  std::uint8_t answer[2] = {};
  return HeldKeySm2Command(
      keyPath, request, 34, answer, sizeof answer,
      {{0, AnswerCheck::kMark, RC_STATUS_MARK}, {1, AnswerCheck::kMark, RC_PIN_REFUSED}});
}

}  // namespace quorbel
