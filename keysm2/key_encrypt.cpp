// SPDX-License-Identifier: BSD-2-Clause
// Encryption and decryption by the key, piece by piece: at most 128 plaintext bytes or one
// 225-byte ciphertext piece per command.
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "base/call_frame.h"
#include "base/secure_clear.h"
#include "frame/hex_text.h"
#include "frame/pieces.h"
#include "keysm2/key_command.h"
#include "keysm2/key_sm2.h"

namespace quorbel {

namespace {

int EncryptPiece(const char* keyPath, const std::uint8_t* plain, std::size_t k,
                 std::uint8_t* cipher) {
  KeyRequest request(kEncryptPieceCommand);
  *request.at(2) = static_cast<std::uint8_t>(k);
  std::memcpy(request.at(3), plain, k);
  std::uint8_t answer[kPlainPieceBytes + 100] = {};
  const int length = static_cast<int>(k);
  const int rc = KeySm2Command(
      keyPath, request, length + 3, answer, length + 100,
      {{0, AnswerCheck::kMark, RC_STATUS_MARK}, {1, AnswerCheck::kFlag, RC_SM2_NOT_DONE}});
  if (rc == RC_OK) std::memcpy(cipher, answer + 2, k + kPieceOverhead);
  OPENSSL_cleanse(request.at(3), k);
  return rc;
}

// k is at least kPieceOverhead: shorter pieces are refused before anything is sent.
int DecryptPiece(const char* keyPath, const std::uint8_t* pin, const std::uint8_t* cipher,
                 std::size_t k, std::uint8_t* plain) {
  KeyRequest request(kDecryptPieceCommand);
  ScopedClear clearRequest(request);  // the PIN
  std::memcpy(request.at(2), pin, kPinBytes);
  *request.at(18) = static_cast<std::uint8_t>(k);
  std::memcpy(request.at(19), cipher, k);
  std::uint8_t answer[kCipherPieceBytes - 93] = {};
  const int length = static_cast<int>(k);
  const int rc = KeySm2Command(keyPath, request, length + 19, answer, length - 93,
                               {{2, AnswerCheck::kMark, RC_PIN_REFUSED},
                                {1, AnswerCheck::kFlag, RC_SM2_NOT_DONE},
                                {0, AnswerCheck::kMark, RC_STATUS_MARK}});
  if (rc == RC_OK) std::memcpy(plain, answer + 3, k - kPieceOverhead);
  OPENSSL_cleanse(answer, sizeof answer);
  return rc;
}

// Piece i of a plaintext becomes piece i of its ciphertext, each kPieceOverhead bytes longer.
std::size_t CipherOffset(std::size_t plainOffset) {
  return plainOffset / kPlainPieceBytes * kCipherPieceBytes;
}

std::size_t PlainOffset(std::size_t cipherOffset) {
  return cipherOffset / kCipherPieceBytes * kPlainPieceBytes;
}

int EncryptPieces(const char* keyPath, const std::uint8_t* plain, std::size_t length,
                  std::uint8_t* cipher) {
  return ForEachPiece(length, kPlainPieceBytes, [&](std::size_t offset, std::size_t k) {
    return EncryptPiece(keyPath, plain + offset, k, cipher + CipherOffset(offset));
  });
}

int DecryptPieces(const char* keyPath, const std::uint8_t* pin, const std::uint8_t* cipher,
                  std::size_t length, std::uint8_t* plain) {
  return ForEachPiece(length, kCipherPieceBytes, [&](std::size_t offset, std::size_t k) {
    return DecryptPiece(keyPath, pin, cipher + offset, k, plain + PlainOffset(offset));
  });
}

// Bytes to hexadecimal text without the codec's int count limiting the length.
void WriteHexText(const std::uint8_t* bytes, std::size_t count, char* text) {
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t done = 0; done < count; done += kChunk) {
    ByteArrayToHexString(bytes + done, text + 2 * done,
                         static_cast<int>(std::min(kChunk, count - done)));
  }
}

}  // namespace

std::size_t PiecewiseCipherLength(std::size_t plainLength) {
  const std::size_t pieces = (plainLength + kPlainPieceBytes - 1) / kPlainPieceBytes;
  return plainLength + kPieceOverhead * pieces;
}

bool EndsInShortPiece(std::size_t cipherLength) {
  const std::size_t last = cipherLength % kCipherPieceBytes;
  return last != 0 && last < kPieceOverhead;
}

// Lengths: 0 is an empty buffer (nothing to send, RC_OK); a negative length, or a
// ciphertext whose last piece cannot hold C1 and C3, has no sound pieces and is refused
// with RC_SM2_NOT_DONE before anything is sent.
int KeyEncryptBuffer(const std::uint8_t* plain, std::uint8_t* cipher, int length,
                     const char* keyPath) {
  if (length < 0) return RC_SM2_NOT_DONE;
  if (length == 0) return RC_OK;
  return WithKeyHold(
      [&] { return EncryptPieces(keyPath, plain, static_cast<std::size_t>(length), cipher); });
}

int KeyDecryptBuffer(const std::uint8_t* cipher, std::uint8_t* plain, int length,
                     const std::uint8_t* pin, const char* keyPath) {
  if (length < 0 || EndsInShortPiece(static_cast<std::size_t>(length))) return RC_SM2_NOT_DONE;
  if (length == 0) return RC_OK;
  return WithKeyHold(
      [&] { return DecryptPieces(keyPath, pin, cipher, static_cast<std::size_t>(length), plain); });
}

// The string forms hold "ex_sim" across all their pieces (callers rely on it to exclude one
// another) and the key lock around each piece, so that no other process's key call lands
// between a piece's request and its answer. The working buffer comes before the lock; when it
// cannot be had the result is RC_SM2_ALLOC and nothing is sent.
int KeyEncryptString(const char* text, char* cipherText, const char* keyPath) {
  const std::size_t length = TextLength(text) + 1;  // the NUL is encrypted too
  if (length > SIZE_MAX / 4) return RC_SM2_ALLOC;
  const std::size_t size = PiecewiseCipherLength(length);
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[size]);
  if (!work) return RC_SM2_ALLOC;
  const auto* plain = reinterpret_cast<const std::uint8_t*>(text ? text : "");
  KeyHold hold(kStringSemaphoreName);
  int rc = RC_LOCK_FAILED;
  if (hold.held()) {
    rc = ForEachPiece(length, kPlainPieceBytes, [&](std::size_t offset, std::size_t k) {
      return WithKeyHold([&] {
        return EncryptPiece(keyPath, plain + offset, k, work.get() + CipherOffset(offset));
      });
    });
  }
  // A failed call leaves an empty text, a lock that could not be had included.
  std::memset(cipherText, 0, 2 * size + 1);
  if (rc == RC_OK) WriteHexText(work.get(), size, cipherText);
  return rc;
}

// A text of fewer than two digits holds no ciphertext and is refused like a short piece:
// RC_SM2_NOT_DONE, nothing sent and nothing written.
int KeyDecryptString(const char* cipherText, std::uint8_t* plain, const std::uint8_t* pin,
                     const char* keyPath) {
  const std::size_t length = TextLength(cipherText) / 2;
  if (length == 0 || EndsInShortPiece(length)) return RC_SM2_NOT_DONE;
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[length]);
  if (!work) return RC_SM2_ALLOC;
  ParseHexBytes(cipherText, work.get(), length);
  return WithKeyHold(kStringSemaphoreName, [&] {
    return ForEachPiece(length, kCipherPieceBytes, [&](std::size_t offset, std::size_t k) {
      return WithKeyHold([&] {
        return DecryptPiece(keyPath, pin, work.get() + offset, k, plain + PlainOffset(offset));
      });
    });
  });
}

}  // namespace quorbel
