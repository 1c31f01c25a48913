// SPDX-License-Identifier: BSD-2-Clause
// Signing and verification by the key; the digests are computed here, on the host.
#include <cstring>

#include "base/secure_clear.h"
#include "frame/hex_text.h"
#include "keysm2/key_command.h"
#include "keysm2/key_sm2.h"
#include "sm2/sm2_digest.h"

namespace quorbel {

namespace {
constexpr int kSignatureBytes = 64;
}  // namespace

int KeySign(std::uint8_t command, const char* message, char* signature, const std::uint8_t* pin,
            const char* keyPath) {
  KeyRequest request(command);
  ScopedClear clearRequest(request);  // the PIN
  std::memcpy(request.at(2), pin, kPinBytes);
  GetHashMsgValue(message, request.at(18));
  std::uint8_t answer[66] = {};
  const int rc = HeldKeySm2Command(
      keyPath, request, 50, answer, sizeof answer,
      {{1, AnswerCheck::kMark, RC_PIN_REFUSED}, {0, AnswerCheck::kMark, RC_STATUS_MARK}});
  std::memset(signature, 0, kSignatureTextBytes);
  if (rc == RC_OK) ByteArrayToHexString(answer + 2, signature, kSignatureBytes);
  return rc;
}

int KeyVerify(const char* id, const char* message, const char* x, const char* y,
              const char* signature, int* verdict, const char* keyPath) {
  KeyRequest request(kVerifyCommand);
  // r then s, two digits per byte from the start of the text; of a longer text only the
  // first 128 characters count, and the bytes a shorter one does not reach stay 0.
  ParseHexBytes(signature, request.at(34), kSignatureBytes);
  std::uint8_t z[kSm3DigestSize];
  std::uint8_t h[kSm3DigestSize];
  GetZ(id, x, y, z);
  GetHashMsgValue(message, h);
  GetE(z, h, request.at(2));
  std::uint8_t answer[3] = {};
  const int rc = HeldKeySm2Command(keyPath, request, 98, answer, sizeof answer,
                                   {{0, AnswerCheck::kMark, RC_STATUS_MARK}});
  // The verdict is the key's whenever it answered, whatever its status byte says.
  if (rc == RC_OK || rc == RC_STATUS_MARK) *verdict = answer[1];
  return rc;
}

}  // namespace quorbel
