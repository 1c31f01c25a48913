// SPDX-License-Identifier: BSD-2-Clause
// Memory commands: read block 0x10 and write block 0x11.
//
// Request (from the command code): [1] the address's high byte doubled, [2] its low byte,
// [3] the block length, [4..11] the 8-byte password, and for a write the data from [12].
// Every read block is checked against the read password at 2032..2039, every write block
// (password changes included) against the write password at 2040..2047.
#include <algorithm>
#include <cstring>

#include "emulator/firmware.h"

namespace quorbel::emu {

namespace {

constexpr std::uint8_t kReadBlock = 0x10;
constexpr std::uint8_t kWriteBlock = 0x11;

constexpr std::size_t kReadPassword = 2032;
constexpr std::size_t kWritePassword = 2040;
constexpr std::size_t kPasswordLength = 8;
// Reads reach the application data only: whoever knows the read password must not learn the
// write password.
constexpr std::size_t kReadableEnd = 2032;
constexpr std::size_t kDataOffset = 12;

// Status bytes (docs/emulator.md).
constexpr std::uint8_t kServed = 0x00;
constexpr std::uint8_t kWrongPassword = 0x01;
constexpr std::uint8_t kOutOfRange = 0x02;
constexpr std::uint8_t kShortBlock = 0x03;

struct Block {
  std::size_t address;
  std::size_t length;
  bool passwordMatches;
};

Block ParseBlock(const KeyState& state, std::span<const std::uint8_t> request,
                 std::size_t passwordAt) {
  Block b{};
  b.address = static_cast<std::size_t>(RequestByte(request, 1) >> 1) << 8 | RequestByte(request, 2);
  b.length = RequestByte(request, 3);
  b.passwordMatches = true;
  for (std::size_t i = 0; i < kPasswordLength; ++i) {
    if (RequestByte(request, 4 + i) != state.memory[passwordAt + i]) b.passwordMatches = false;
  }
  return b;
}

Bytes ReadBlock(const KeyState& state, std::span<const std::uint8_t> request) {
  const Block b = ParseBlock(state, request, kReadPassword);
  if (!b.passwordMatches) return {kWrongPassword};
  if (b.address + b.length > kReadableEnd) return {kOutOfRange};
  Bytes answer{kServed};
  answer.insert(answer.end(), state.memory.begin() + static_cast<std::ptrdiff_t>(b.address),
                state.memory.begin() + static_cast<std::ptrdiff_t>(b.address + b.length));
  return answer;
}

Bytes WriteBlock(KeyState& state, std::span<const std::uint8_t> request) {
  const Block b = ParseBlock(state, request, kWritePassword);
  if (!b.passwordMatches) return {kWrongPassword, 0, 0};
  if (b.address + b.length > state.memory.size()) return {kOutOfRange, 0, 0};
  // A block whose data did not all arrive is refused rather than padded.
  if (request.size() < kDataOffset + b.length) return {kShortBlock, 0, 0};
  std::copy_n(request.begin() + kDataOffset, b.length,
              state.memory.begin() + static_cast<std::ptrdiff_t>(b.address));
  return {kServed, static_cast<std::uint8_t>(b.length), 0};
}

}  // namespace

bool HandleMemoryCommand(KeyState& state, std::span<const std::uint8_t> request, Bytes* answer) {
  switch (request[0]) {
    case kReadBlock:
      *answer = ReadBlock(state, request);
      return true;
    case kWriteBlock:
      *answer = WriteBlock(state, request);
      return true;
    default:
      return false;
  }
}

}  // namespace quorbel::emu
