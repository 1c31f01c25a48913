// SPDX-License-Identifier: BSD-2-Clause
// The conventions every on-key SM2 command shares: a request cleared to zero, one command
// with one exchange, and the answer's status bytes checked in the order the command gives.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "access/report_exchange.h"
#include "quorbel_result_codes.h"

namespace quorbel {

// The mark of a status or PIN status byte that says "done" / "accepted".
inline constexpr std::uint8_t kKeySm2Done = 0x20;

// One check of an answer byte. A mark fails unless the byte is 0x20; a result flag fails
// when the byte is 0.
struct AnswerCheck {
  enum Kind { kMark, kFlag };
  int offset;
  Kind kind;
  int code;
};

// A request buffer cleared to zero: the carrier slot at 0, the command code at 1. Every
// byte a command's layout does not name stays 0, the one past the request's end included.
class KeyRequest {
 public:
  explicit KeyRequest(std::uint8_t code) { bytes_[1] = code; }
  std::uint8_t* at(int offset) { return bytes_.data() + offset; }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kMaxRequestLength + 1> bytes_{};
};

// Opens the key, exchanges the request and response once and checks the answer, returning
// the code of the first failing check (RC_NO_KEY, RC_SEND_FAILED and RC_RECEIVE_FAILED
// before any). The caller holds the call frame's lock.
int KeySm2Command(const char* keyPath, const KeyRequest& request, int requestLength,
                  std::uint8_t* response, int responseLength,
                  std::initializer_list<AnswerCheck> checks);

// The same under the KeySemaphore, for the exports that send one command.
int HeldKeySm2Command(const char* keyPath, const KeyRequest& request, int requestLength,
                      std::uint8_t* response, int responseLength,
                      std::initializer_list<AnswerCheck> checks);

}  // namespace quorbel
