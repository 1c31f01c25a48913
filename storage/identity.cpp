// SPDX-License-Identifier: BSD-2-Clause
#include "storage/identity.h"

#include <cstdint>
#include <cstring>

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "frame/hex_text.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

// Sends the key's short commands and turns the answers into integers or hex text. The public
// functions take the key lock through WithKeyHold and call Command inside it, because Command does
// no locking itself. Single-shot queries decode their answer after the hold has ended; ResetKey
// keeps one hold over its whole sequence. Integer results are written only on success, and a null
// result pointer just drops the value.
constexpr std::uint8_t kVersionCommand = 0x01;
constexpr std::uint8_t kIdentityCommand = 0x02;
constexpr std::uint8_t kVersionExCommand = 0x05;
constexpr std::uint8_t kResetCommand = 0x20;
constexpr std::uint8_t kChipIdentityCommand = 0x53;
constexpr std::uint8_t kChipIdentityValid = 0x20;
constexpr int kResets = 4;
constexpr int kChipIdBytes = 16;
constexpr std::size_t kChipIdTextSize = 2 * kChipIdBytes + 1;

// One command of `requestLength` bytes after the slot (the code and zeros), answered with
// `responseLength` bytes. The caller holds the key lock.
int Command(std::uint8_t code, int requestLength, std::uint8_t* response, int responseLength,
            const char* keyPath) {
  // The length leaves out the slot byte, so 1 sends the code alone and 2, the most this array can
  // back, adds one zero.
  std::uint8_t request[3] = {0, code, 0};
  return KeyCommand(keyPath, request, requestLength, response, responseLength);
}

int ReadByte(std::uint8_t code, int* value, const char* keyPath) {
  std::uint8_t answer = 0;
  const int rc = WithKeyHold([&] { return Command(code, 1, &answer, 1, keyPath); });
  if (rc == RC_OK && value) *value = answer;
  return rc;
}

// The bytes 12 34 56 78 (hex) give 0x12345678; a first byte of 0x80 or more makes the int
// negative. Widening to unsigned first keeps the shift by 24 out of the sign bit of an int.
int Word(const std::uint8_t* b) {
  return static_cast<int>(static_cast<std::uint32_t>(b[0]) << 24 |
                          static_cast<std::uint32_t>(b[1]) << 16 |
                          static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
}

}  // namespace

int GetVersion(int* version, const char* keyPath) {
  return ReadByte(kVersionCommand, version, keyPath);
}

int GetVersionEx(int* version, const char* keyPath) {
  return ReadByte(kVersionExCommand, version, keyPath);
}

int GetKeyId(int* first, int* second, const char* keyPath) {
  std::uint8_t id[8] = {};
  const int rc = WithKeyHold([&] { return Command(kIdentityCommand, 1, id, 8, keyPath); });
  if (rc != RC_OK) return rc;
  if (first) *first = Word(id);
  if (second) *second = Word(id + 4);
  return RC_OK;
}

int GetChipId(char* text, const char* keyPath) {
  std::uint8_t answer[1 + kChipIdBytes] = {};
  int rc =
      WithKeyHold([&] { return Command(kChipIdentityCommand, 1, answer, sizeof answer, keyPath); });
  // The first answer byte is a mark and not part of the identity, which is why the text is built
  // from answer + 1.
  if (rc == RC_OK && answer[0] != kChipIdentityValid) rc = RC_STATUS_MARK;
  // With a null text the command has still run, and its result, mark check included, is returned.
  if (!text) return rc;
  std::memset(text, 0, kChipIdTextSize);
  if (rc == RC_OK) ByteArrayToHexString(answer + 1, text, kChipIdBytes);
  return rc;
}

int ResetKey(const char* keyPath) {
  return WithKeyHold([&] {
    std::uint8_t version = 0;
    // The version value is discarded; only a failure here matters, as it keeps the loop from
    // sending any reset.
    int rc = Command(kVersionCommand, 1, &version, 1, keyPath);
    for (int i = 0; i < kResets && rc == RC_OK; ++i) {
      std::uint8_t status = 0;
      rc = Command(kResetCommand, 2, &status, 1, keyPath);
      // A nonzero status becomes an error code, so the loop condition stops on a refusal just as
      // on a failed exchange.
      if (rc == RC_OK && status != 0) rc = RC_COMMAND_REFUSED;
    }
    return rc;
  });
}

}  // namespace quorbel
