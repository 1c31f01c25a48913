// SPDX-License-Identifier: BSD-2-Clause
#include "storage/transform_register.h"

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

// A write, then (only when it went through) the answer to it, both under one hold so that
// no other user's command comes between them.
int WriteThenRead(std::uint8_t command, std::int32_t value, std::int32_t* answer,
                  const char* keyPath) {
  return WithKeyHold([&] {
    const int rc = WriteRegisterValue(command, value, keyPath);
    // When the write fails, its code is returned and *answer keeps its old value.
    return rc != RC_OK ? rc : ReadRegisterAnswer(answer, keyPath);
  });
}

// Leaves the answer uncollected. A later sRead takes a hold of its own, so another user's command
// can come between the two calls.
int WriteOnly(std::uint8_t command, std::int32_t value, const char* keyPath) {
  return WithKeyHold([&] { return WriteRegisterValue(command, value, keyPath); });
}

}  // namespace

// Takes no hold itself; the callers here wrap it in WithKeyHold. The pointer is written without a
// null check, and only after a successful exchange.
int ReadRegisterAnswer(std::int32_t* answer, const char* keyPath) {
  const std::uint8_t request[1] = {0};  // the slot alone: nothing is sent
  std::uint8_t response[4] = {};
  const int rc = KeyCommand(keyPath, request, 0, response, sizeof response);
  if (rc != RC_OK) return rc;
  // Least significant byte first, the reverse of the identity words: FE FF FF FF becomes
  // 0xFFFFFFFE, which is delivered as -2.
  const std::uint32_t word =
      static_cast<std::uint32_t>(response[0]) | static_cast<std::uint32_t>(response[1]) << 8 |
      static_cast<std::uint32_t>(response[2]) << 16 | static_cast<std::uint32_t>(response[3]) << 24;
  *answer = static_cast<std::int32_t>(word);
  return RC_OK;
}

// Needs the caller's hold, like ReadRegisterAnswer, and uses the same byte order: -2 goes out as
// FE FF FF FF behind the command byte.
int WriteRegisterValue(std::uint8_t command, std::int32_t value, const char* keyPath) {
  const auto word = static_cast<std::uint32_t>(value);
  const std::uint8_t request[6] = {0,
                                   command,
                                   static_cast<std::uint8_t>(word),
                                   static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 24)};
  // Five bytes count, the command and the value, without the slot. No response is requested, so
  // RC_OK reports the exchange alone and no status byte is checked.
  return KeyCommand(keyPath, request, 5, nullptr, 0);
}

int sRead(std::int32_t* answer, const char* keyPath) {
  return WithKeyHold([&] { return ReadRegisterAnswer(answer, keyPath); });
}

int sWrite(std::int32_t value, const char* keyPath) {
  return WriteOnly(kRegisterWrite1, value, keyPath);
}
int sWrite_2(std::int32_t value, const char* keyPath) {
  return WriteOnly(kRegisterWrite2, value, keyPath);
}
// Unlike sWrite followed by sRead, this keeps write and answer under a single hold.
int sWriteEx(std::int32_t value, std::int32_t* answer, const char* keyPath) {
  return WriteThenRead(kRegisterWrite1, value, answer, keyPath);
}
int sWrite_2Ex(std::int32_t value, std::int32_t* answer, const char* keyPath) {
  return WriteThenRead(kRegisterWrite2, value, answer, keyPath);
}
// Follows the same path as sWriteEx; only the command constant differs.
int sWriteEx_New(std::int32_t value, std::int32_t* answer, const char* keyPath) {
  return WriteThenRead(kRegisterWrite3, value, answer, keyPath);
}
int sWrite_2Ex_New(std::int32_t value, std::int32_t* answer, const char* keyPath) {
  return WriteThenRead(kRegisterWrite4, value, answer, keyPath);
}

}  // namespace quorbel
