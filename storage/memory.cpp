// SPDX-License-Identifier: BSD-2-Clause
#include "storage/memory.h"

#include <algorithm>
#include <cstring>

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "base/secure_clear.h"
#include "frame/hex_text.h"
#include "frame/pieces.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

// YRead's own bound reaches into the read password; the block check refuses what lies past
// the application data, with its own code.
constexpr int kReadRangeEnd = 2040;
constexpr int kSmallCapacity = 100;
// Code, address (2), length, password (8) after the slot; the data (writes) starts at offset
// 13, and both requests end in a byte that carries nothing.
constexpr int kDataOffset = 13;
constexpr int kReadRequestLength = 13;
constexpr int kWriteResponseLength = 3;

void StoreWordBigEndian(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

// A block request: slot, code, the address as the key wants it (the high byte doubled), the
// length, the password; the data (writes) follows from offset 13.
using BlockRequest = std::array<std::uint8_t, kDataOffset + kMaxBlockLength + 1>;

BlockRequest MakeBlockRequest(std::uint8_t code, int address, int length,
                              const PasswordBlock& password) {
  BlockRequest request{};
  request[1] = code;
  request[2] = static_cast<std::uint8_t>((address >> 7) & 0xFE);
  request[3] = static_cast<std::uint8_t>(address & 0xFF);
  request[4] = static_cast<std::uint8_t>(length);
  std::copy(password.begin(), password.end(), request.begin() + 5);
  return request;
}

// The key is opened before a block's bounds are looked at, so a missing key wins over a bad
// bound; the key is closed again when the bound refuses the block.
int OpenCheckExchange(const char* keyPath, int boundResult, const std::uint8_t* request,
                      int requestLength, std::uint8_t* response, int responseLength) {
  const DeviceHandle device = OpenKey(keyPath);
  if (device == kNoDevice) return RC_NO_KEY;
  if (boundResult != RC_OK) {
    CloseKey(device);
    return boundResult;
  }
  return ReportExchange(device, request, requestLength, response, responseLength, keyPath);
}

int ReadBlockBound(int address, int length) {
  if (static_cast<std::uint16_t>(address) >= kUserMemoryEnd) return RC_ADDRESS_RANGE;
  // A negative length is no block at all; refused like an overlong one so that nothing is
  // copied.
  if (length < 0 || length > kMaxBlockLength) return RC_BLOCK_TOO_LONG;
  if (address + length > kUserMemoryEnd) return RC_BLOCK_RANGE;
  return RC_OK;
}

int WriteBlockBound(int address, int length) {
  if (length < 0 || length > kMaxBlockLength) return RC_BLOCK_TOO_LONG;
  // The last address of the key's memory is 2047; a block reaching 2048 would write past it.
  if (address < 0 || address + length - 1 > kMemorySize - 1) return RC_ADDRESS_RANGE;
  return RC_OK;
}

// The blocks of one read, under one hold.
int ReadPieces(std::uint8_t* destination, int address, int length, int piece,
               const PasswordBlock& password, const char* keyPath) {
  return WithKeyHold([&] {
    return ForEachPiece(std::max(length, 0), piece, [&](int offset, int size) {
      return ReadMemoryBlock(destination + offset, address + offset, size, password, keyPath);
    });
  });
}

// The blocks of one write, split at multiples of the piece size, under one hold.
int WritePieces(const std::uint8_t* source, int address, int length, int piece,
                const PasswordBlock& password, const char* keyPath) {
  return WithKeyHold([&] {
    const int head = std::min(piece - address % piece, length);
    if (head > 0) {
      if (const int rc = WriteMemoryBlock(source, address, head, password, keyPath); rc != RC_OK)
        return rc;
    }
    const int start = std::max(head, 0);
    return ForEachPiece(std::max(length - start, 0), piece, [&](int offset, int size) {
      return WriteMemoryBlock(source + start + offset, address + start + offset, size, password,
                              keyPath);
    });
  });
}

int ReplacePassword(int address, const char* old1, const char* old2, const char* new1,
                    const char* new2, const char* keyPath) {
  PasswordBlock authority = ParsePasswordPair(old1, old2);
  PasswordBlock replacement = ParsePasswordPair(new1, new2);
  ScopedClear clearAuthority(authority), clearReplacement(replacement);
  return WithKeyHold([&] {
    return WriteMemoryBlock(replacement.data(), address, static_cast<int>(replacement.size()),
                            authority, keyPath);
  });
}

}  // namespace

PasswordBlock ParsePasswordPair(const char* first, const char* second) {
  PasswordBlock block{};
  StoreWordBigEndian(block.data(), ParseHexWord(first));
  StoreWordBigEndian(block.data() + 4, ParseHexWord(second));
  return block;
}

int ReadPieceSize(int capacity) {
  return capacity >= kSmallCapacity ? capacity : 16;
}
int WritePieceSize(int capacity) {
  return capacity >= kSmallCapacity ? capacity - 8 : 8;
}

int ReadMemoryBlock(std::uint8_t* destination, int address, int length,
                    const PasswordBlock& password, const char* keyPath) {
  const int bound = ReadBlockBound(address, length);
  BlockRequest request = MakeBlockRequest(kReadBlockCommand, address, length, password);
  std::uint8_t response[1 + kMaxBlockLength] = {};
  ScopedClear clearRequest(request), clearResponse(response);
  const int rc = OpenCheckExchange(keyPath, bound, request.data(), kReadRequestLength, response,
                                   bound == RC_OK ? length + 1 : 0);
  if (rc != RC_OK) return rc;
  if (response[0] != 0) return RC_READ_REFUSED;
  std::memcpy(destination, response + 1, static_cast<std::size_t>(length));
  return RC_OK;
}

int WriteMemoryBlock(const std::uint8_t* source, int address, int length,
                     const PasswordBlock& password, const char* keyPath) {
  const int bound = WriteBlockBound(address, length);
  BlockRequest request = MakeBlockRequest(kWriteBlockCommand, address, length, password);
  ScopedClear clearRequest(request);
  if (bound == RC_OK && length > 0) {
    std::memcpy(request.data() + kDataOffset, source, static_cast<std::size_t>(length));
  }
  // The request ends in a byte that carries nothing; on the HID route a whole write piece
  // (capacity - 8 bytes) fills the report up to it, and the exchange lets that zero byte fall.
  const int requestLength = kDataOffset + length;
  std::uint8_t response[kWriteResponseLength] = {};
  const int rc = OpenCheckExchange(keyPath, bound, request.data(), requestLength, response,
                                   kWriteResponseLength);
  if (rc != RC_OK) return rc;
  return response[0] == 0 ? RC_OK : RC_COMMAND_REFUSED;
}

int YRead(std::uint8_t* destination, std::int16_t address, std::int16_t length,
          const char* password1, const char* password2, const char* keyPath) {
  if (address + length > kReadRangeEnd || address < 0) return RC_ADDRESS_RANGE;
  int capacity = 0;
  if (const int rc = ReportCapacity(keyPath, &capacity); rc != RC_OK) return rc;
  PasswordBlock password = ParsePasswordPair(password1, password2);
  ScopedClear clearPassword(password);
  return ReadPieces(destination, address, length, ReadPieceSize(capacity), password, keyPath);
}

int YReadString(char* destination, std::int16_t address, std::int32_t length, const char* password1,
                const char* password2, const char* keyPath) {
  if (static_cast<std::int64_t>(address) + length > kUserMemoryEnd) return RC_STRING_RANGE;
  int capacity = 0;
  if (const int rc = ReportCapacity(keyPath, &capacity); rc != RC_OK) return rc;
  const int piece = ReadPieceSize(capacity);
  if (address < 0) return RC_ADDRESS_RANGE;
  PasswordBlock password = ParsePasswordPair(password1, password2);
  ScopedClear clearPassword(password);
  return ReadPieces(reinterpret_cast<std::uint8_t*>(destination), address, length, piece, password,
                    keyPath);
}

int YWrite(const std::uint8_t* source, std::int16_t address, std::int16_t length,
           const char* password1, const char* password2, const char* keyPath) {
  if (address + length > kUserMemoryEnd || address < 0) return RC_ADDRESS_RANGE;
  int capacity = 0;
  if (const int rc = ReportCapacity(keyPath, &capacity); rc != RC_OK) return rc;
  PasswordBlock password = ParsePasswordPair(password1, password2);
  ScopedClear clearPassword(password);
  return WritePieces(source, address, length, WritePieceSize(capacity), password, keyPath);
}

int YWriteString(const char* text, std::int16_t address, const char* password1,
                 const char* password2, const char* keyPath) {
  const std::size_t n = TextLength(text);
  if (address < 0) return RC_ADDRESS_RANGE;
  if (address + n > static_cast<std::size_t>(kUserMemoryEnd)) return RC_STRING_RANGE;
  int capacity = 0;
  if (const int rc = ReportCapacity(keyPath, &capacity); rc != RC_OK) return rc;
  PasswordBlock password = ParsePasswordPair(password1, password2);
  ScopedClear clearPassword(password);
  return WritePieces(reinterpret_cast<const std::uint8_t*>(text), address, static_cast<int>(n),
                     WritePieceSize(capacity), password, keyPath);
}

int SetReadPassword(const char* oldPassword1, const char* oldPassword2, const char* newPassword1,
                    const char* newPassword2, const char* keyPath) {
  return ReplacePassword(kReadPasswordAddress, oldPassword1, oldPassword2, newPassword1,
                         newPassword2, keyPath);
}

int SetWritePassword(const char* oldPassword1, const char* oldPassword2, const char* newPassword1,
                     const char* newPassword2, const char* keyPath) {
  return ReplacePassword(kWritePasswordAddress, oldPassword1, oldPassword2, newPassword1,
                         newPassword2, keyPath);
}

}  // namespace quorbel
