// SPDX-License-Identifier: BSD-2-Clause
// The on-key SM2 services: the key pair and PIN a key holds, signing and verification by the
// key, and encryption and decryption by the key, piece by piece. The exports of the same
// names (YT_GenKeyPair ... SM2_DecString) are thin calls of these; the public header gives
// each one's buffers and result codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorbel {

// Bytes of a PIN, of the user block and of a key or coordinate text with its NUL.
inline constexpr int kPinBytes = 16;
inline constexpr int kUserBlockBytes = 80;
inline constexpr int kKeyTextBytes = 65;
inline constexpr int kSignatureTextBytes = 129;

// Piece sizes: at most 128 plaintext bytes per piece, whose ciphertext is 97 bytes longer.
inline constexpr std::size_t kPlainPieceBytes = 128;
inline constexpr std::size_t kPieceOverhead = 97;
inline constexpr std::size_t kCipherPieceBytes = kPlainPieceBytes + kPieceOverhead;

// The command codes.
inline constexpr std::uint8_t kStoreKeyPairCommand = 0x32;
inline constexpr std::uint8_t kReadPublicKeyCommand = 0x33;
inline constexpr std::uint8_t kEncryptPieceCommand = 0x34;
inline constexpr std::uint8_t kDecryptPieceCommand = 0x35;
inline constexpr std::uint8_t kSetPinCommand = 0x36;
inline constexpr std::uint8_t kGenerateKeyPairCommand = 0x37;
inline constexpr std::uint8_t kSignCommand = 0x51;
inline constexpr std::uint8_t kVerifyCommand = 0x52;
inline constexpr std::uint8_t kSignSecondCommand = 0x54;

// Key pair and PIN.
int KeyGenerateKeyPair(char* privateKey, char* x, char* y, const char* keyPath);
int KeyStoreKeyPair(const char* privateKey, const char* x, const char* y,
                    const std::uint8_t* userBlock, const char* keyPath);
int KeyReadPublicKey(char* x, char* y, std::uint8_t* userBlock, const char* keyPath);
int KeySetPin(const std::uint8_t* currentPin, const std::uint8_t* newPin, const char* keyPath);

// Signing (command kSignCommand or kSignSecondCommand) and verification.
int KeySign(std::uint8_t command, const char* message, char* signature, const std::uint8_t* pin,
            const char* keyPath);
int KeyVerify(const char* id, const char* message, const char* x, const char* y,
              const char* signature, int* verdict, const char* keyPath);

// Encryption and decryption.
int KeyEncryptBuffer(const std::uint8_t* plain, std::uint8_t* cipher, int length,
                     const char* keyPath);
int KeyDecryptBuffer(const std::uint8_t* cipher, std::uint8_t* plain, int length,
                     const std::uint8_t* pin, const char* keyPath);
int KeyEncryptString(const char* text, char* cipherText, const char* keyPath);
int KeyDecryptString(const char* cipherText, std::uint8_t* plain, const std::uint8_t* pin,
                     const char* keyPath);

// Lengths of the piecewise forms: the ciphertext of n plaintext bytes, and whether a
// ciphertext of m bytes ends in a piece too short to hold C1 and C3.
std::size_t PiecewiseCipherLength(std::size_t plainLength);
bool EndsInShortPiece(std::size_t cipherLength);

}  // namespace quorbel
