// SPDX-License-Identifier: BSD-2-Clause
// The on-key SM2 exports. A null text or buffer the request is made from gives
// RC_SEND_FAILED, one the answer would go into RC_RECEIVE_FAILED, and a null PIN is refused as
// a wrong one would be: nothing is sent, so the key counts no wrong PIN.
#include <cstring>
#include <initializer_list>

#include "exports/export_guard.h"
#include "keysm2/key_sm2.h"
#include "quorbel.h"

using quorbel::AnyNull;
using quorbel::ClearBytes;
using quorbel::GuardKeyExport;
using quorbel::kKeyTextBytes;
using quorbel::kSignatureTextBytes;

namespace {

// Shared by YtSign and YtSign_2, which differ only in the command byte, so both refuse null
// arguments in the same order and with the same codes.
int Sign(std::uint8_t command, const char* message, char* signature, const unsigned char* pin,
         const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!message) return RC_SEND_FAILED;
  if (!signature) return RC_RECEIVE_FAILED;
  if (!pin) return RC_PIN_REFUSED;
  // The clearing step runs only when something throws. A failure code that KeySign returns passes
  // through as it is, and the null checks above return with `signature` untouched.
  return GuardKeyExport([&] { return quorbel::KeySign(command, message, signature, pin, keyPath); },
                        [&] { ClearBytes(signature, kSignatureTextBytes); });
}

}  // namespace

extern "C" {

QUORBEL_API int YT_GenKeyPair(char* privateKey, char* x, char* y, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // All three outputs are tested before the key is asked: generating replaces the pair the key
  // holds, and the private key is handed out once, so a missing buffer found afterwards would lose
  // it.
  if (AnyNull(privateKey, x, y)) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::KeyGenerateKeyPair(privateKey, x, y, keyPath); },
                        [&] {
                          // A half-written pair must not be taken for a real one, so all three
                          // texts are zeroed together. Each buffer therefore needs room for
                          // kKeyTextBytes even when the call fails.
                          for (char* text : {privateKey, x, y}) ClearBytes(text, kKeyTextBytes);
                        });
}

// A null user block stores 80 zero bytes.
QUORBEL_API int Set_SM2_KeyPair(const char* privateKey, const char* x, const char* y,
                                const unsigned char* userBlock, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // `userBlock` is left out of this test on purpose, since null is a valid value for it.
  if (AnyNull(privateKey, x, y)) return RC_SEND_FAILED;
  return GuardKeyExport(
      [&] { return quorbel::KeyStoreKeyPair(privateKey, x, y, userBlock, keyPath); });
}

QUORBEL_API int Get_SM2_PubKey(char* x, char* y, unsigned char* userBlock, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // Unlike in Set_SM2_KeyPair, the user block is required here: it is an output the answer goes
  // into.
  if (AnyNull(x, y, userBlock)) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::KeyReadPublicKey(x, y, userBlock, keyPath); },
                        [&] {
                          // Only the two coordinates are zeroed after a throw; the user block is
                          // not part of this clearing.
                          for (char* text : {x, y}) ClearBytes(text, kKeyTextBytes);
                        });
}

QUORBEL_API int YtSetPin(const unsigned char* currentPin, const unsigned char* newPin,
                         const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // A null new PIN gets the same code as a null current one, so RC_PIN_REFUSED alone does not say
  // which of the two was at fault.
  if (AnyNull(currentPin, newPin)) return RC_PIN_REFUSED;
  return GuardKeyExport([&] { return quorbel::KeySetPin(currentPin, newPin, keyPath); });
}

QUORBEL_API int YtSign(const char* message, char* signature, const unsigned char* pin,
                       const char* keyPath) {
  return Sign(quorbel::kSignCommand, message, signature, pin, keyPath);
}

QUORBEL_API int YtSign_2(const char* message, char* signature, const unsigned char* pin,
                         const char* keyPath) {
  return Sign(quorbel::kSignSecondCommand, message, signature, pin, keyPath);
}

QUORBEL_API int YtVerfiy(const char* id, const char* message, const char* x, const char* y,
                         const char* signature, int* verdict, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // The signature is an input here, so a null one gives RC_SEND_FAILED, where in signing it gives
  // RC_RECEIVE_FAILED.
  if (AnyNull(id, message, x, y, signature)) return RC_SEND_FAILED;
  if (!verdict) return RC_RECEIVE_FAILED;
  // The result code and the verdict answer different questions: RC_OK says the call went through,
  // and the caller must still look at `*verdict`, which is 1 for a valid signature.
  return GuardKeyExport(
      [&] { return quorbel::KeyVerify(id, message, x, y, signature, verdict, keyPath); });
}

QUORBEL_API int SM2_EncBuf(const unsigned char* plain, unsigned char* cipher, int length,
                           const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!plain) return RC_SEND_FAILED;
  if (!cipher) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::KeyEncryptBuffer(plain, cipher, length, keyPath); });
}

QUORBEL_API int SM2_DecBuf(const unsigned char* cipher, unsigned char* plain, int length,
                           const unsigned char* pin, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!cipher) return RC_SEND_FAILED;
  if (!plain) return RC_RECEIVE_FAILED;
  // Decrypting needs the PIN and encrypting does not. It is tested last, so RC_PIN_REFUSED from
  // this line means that the path and both buffers were given.
  if (!pin) return RC_PIN_REFUSED;
  return GuardKeyExport(
      [&] { return quorbel::KeyDecryptBuffer(cipher, plain, length, pin, keyPath); });
}

// The output is cleared on every failure, a working buffer that cannot be had included.
QUORBEL_API int SM2_EncString(const char* text, char* cipherText, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!text) return RC_SEND_FAILED;
  if (!cipherText) return RC_RECEIVE_FAILED;
  // Built after the null checks because it measures `text`. For "abc" PiecewiseCipherLength is
  // given 4, the NUL included; the result is doubled for two hex digits a byte, plus one for the
  // closing NUL.
  const auto clear = [&] {
    ClearBytes(cipherText, 2 * quorbel::PiecewiseCipherLength(std::strlen(text) + 1) + 1);
  };
  const int rc =
      GuardKeyExport([&] { return quorbel::KeyEncryptString(text, cipherText, keyPath); }, clear);
  // The guard clears only after a throw, so this line covers the failure codes KeyEncryptString
  // returns. After a throw the clearing runs twice, with the same outcome.
  if (rc != RC_OK) clear();
  return rc;
}

QUORBEL_API int SM2_DecString(const char* cipherText, char* plain, const unsigned char* pin,
                              const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!cipherText) return RC_SEND_FAILED;
  if (!plain) return RC_RECEIVE_FAILED;
  if (!pin) return RC_PIN_REFUSED;
  return GuardKeyExport([&] {
    // The cast only changes the pointer's type: the decrypted bytes land directly in the caller's
    // buffer.
    return quorbel::KeyDecryptString(cipherText, reinterpret_cast<unsigned char*>(plain), pin,
                                     keyPath);
  });
}

}  // extern "C"
