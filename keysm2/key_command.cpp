// SPDX-License-Identifier: BSD-2-Clause
#include "keysm2/key_command.h"

#include "base/call_frame.h"

namespace quorbel {

// Turns one exchange with the key into a single result code: a failed exchange returns at once,
// otherwise the answer bytes are tested in list order, and the held form runs the same steps
// inside WithKeyHold.
int KeySm2Command(const char* keyPath, const KeyRequest& request, int requestLength,
                  std::uint8_t* response, int responseLength,
                  std::initializer_list<AnswerCheck> checks) {
  const int rc = KeyCommand(keyPath, request.data(), requestLength, response, responseLength);
  if (rc != RC_OK) return rc;
  // With DecryptPiece's list, a bad PIN byte gives RC_PIN_REFUSED even when the status byte is bad
  // too.
  for (const AnswerCheck& check : checks) {
    const std::uint8_t byte = response[check.offset];
    const bool failed = check.kind == AnswerCheck::kMark ? byte != kKeySm2Done : byte == 0;
    if (failed) return check.code;
  }
  return RC_OK;
}

int HeldKeySm2Command(const char* keyPath, const KeyRequest& request, int requestLength,
                      std::uint8_t* response, int responseLength,
                      std::initializer_list<AnswerCheck> checks) {
  return WithKeyHold([&] {
    return KeySm2Command(keyPath, request, requestLength, response, responseLength, checks);
  });
}

}  // namespace quorbel
