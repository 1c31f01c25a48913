// SPDX-License-Identifier: BSD-2-Clause
#include "storage/block_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "base/secure_clear.h"
#include "frame/hex_text.h"
#include "quorbel_result_codes.h"
#include "storage/tea.h"

namespace quorbel {

namespace {

constexpr int kBlockSize = 8;
using CipherKey = std::array<std::uint8_t, 16>;

// At most the first 32 digits count; a shorter text leaves the rest of the key 0.
CipherKey ParseCipherKey(const char* keyText) {
  CipherKey key{};
  HexStringToByteArrayEx(keyText, key.data());
  return key;
}

int LoadKeyHalf(std::uint8_t command, std::uint8_t half, const std::uint8_t* bytes,
                const char* keyPath) {
  std::uint8_t request[12] = {0, command, half};
  ScopedClear clearRequest(request);  // a half of the cipher key
  std::memcpy(request + 3, bytes, 8);
  std::uint8_t response[3] = {};
  const int rc = KeyCommand(keyPath, request, 11, response, sizeof response);
  if (rc != RC_OK) return rc;
  return response[0] == 0 ? RC_OK : RC_COMMAND_REFUSED;
}

// Half 0 carries key bytes 8..15 and goes first; half 1 (bytes 0..7) only when it was taken.
int LoadCipherKey(std::uint8_t command, const char* keyText, const char* keyPath) {
  CipherKey key = ParseCipherKey(keyText);
  ScopedClear clearKey(key);
  return WithKeyHold([&] {
    const int rc = LoadKeyHalf(command, 0, key.data() + 8, keyPath);
    return rc != RC_OK ? rc : LoadKeyHalf(command, 1, key.data(), keyPath);
  });
}

int CipherBlock(std::uint8_t command, const std::uint8_t* input, std::uint8_t* output,
                const char* keyPath) {
  std::uint8_t request[10] = {0, command};
  std::memcpy(request + 2, input, kBlockSize);  // before anything is written: output may be input
  std::uint8_t response[10] = {};
  ScopedClear clearRequest(request), clearResponse(response);  // plaintext on one side
  const int rc = WithKeyHold([&] { return KeyCommand(keyPath, request, 9, response, 10); });
  if (rc != RC_OK) return rc;
  // The result bytes are delivered whatever the mark says.
  std::memcpy(output, response, kBlockSize);
  return response[8] == kCipherBlockMark ? RC_OK : RC_CIPHER_MARK;
}

using BlockFunction = int (*)(const std::uint8_t*, std::uint8_t*, const char*);

// The text and its NUL, padded to one block; every whole block is encrypted, each through
// `block` with its own hold, and the bytes behind the last whole block stay as they are.
int EncryptText(BlockFunction block, const char* text, char* output, const char* keyPath) {
  const std::size_t n = TextLength(text);
  const std::size_t count = std::max<std::size_t>(n + 1, kBlockSize);
  std::vector<std::uint8_t> buffer(count, 0);
  ScopedClear clearBuffer(buffer.data(), buffer.size());  // the plaintext, if a block fails
  if (n > 0) std::memcpy(buffer.data(), text, n);
  for (std::size_t offset = 0; offset + kBlockSize <= count; offset += kBlockSize) {
    const int rc = block(buffer.data() + offset, buffer.data() + offset, keyPath);
    if (rc != RC_OK) return rc;
  }
  ByteArrayToHexString(buffer.data(), output, static_cast<int>(count));
  return RC_OK;
}

}  // namespace

int SetCal_2(const char* keyText, const char* keyPath) {
  return LoadCipherKey(kCipher1LoadHalf, keyText, keyPath);
}
int SetCal_New(const char* keyText, const char* keyPath) {
  return LoadCipherKey(kCipher2LoadHalf, keyText, keyPath);
}

int Cal(const std::uint8_t* input, std::uint8_t* output, const char* keyPath) {
  return CipherBlock(kCipher1Block, input, output, keyPath);
}
int Cal_New(const std::uint8_t* input, std::uint8_t* output, const char* keyPath) {
  return CipherBlock(kCipher2Block, input, output, keyPath);
}

int EncString(const char* text, char* output, const char* keyPath) {
  return EncryptText(Cal, text, output, keyPath);
}
int EncString_New(const char* text, char* output, const char* keyPath) {
  return EncryptText(Cal_New, text, output, keyPath);
}

void EncBySoft(std::uint8_t* block, const std::uint8_t* key) {
  TeaEncryptBlock(block, key);
}
void DecBySoft(std::uint8_t* block, const std::uint8_t* key) {
  TeaDecryptBlock(block, key);
}

void DecString(const char* hexText, std::uint8_t* output, const char* keyText) {
  const std::size_t bytes = TextLength(hexText) / 2;
  CipherKey key = ParseCipherKey(keyText);
  ScopedClear clearKey(key);
  HexStringToByteArray(hexText, output);
  for (std::size_t offset = 0; offset + kBlockSize <= bytes; offset += kBlockSize) {
    TeaDecryptBlock(output + offset, key.data());
  }
}

}  // namespace quorbel
