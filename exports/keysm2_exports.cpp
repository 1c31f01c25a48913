// The on-key SM2 exports.
#include "keysm2/key_sm2.h"
#include "quorbel.h"

extern "C" {

QUORBEL_API int YT_GenKeyPair(char* privateKey, char* x, char* y, const char* keyPath) {
  return quorbel::KeyGenerateKeyPair(privateKey, x, y, keyPath);
}

QUORBEL_API int Set_SM2_KeyPair(const char* privateKey, const char* x, const char* y,
                                const unsigned char* userBlock, const char* keyPath) {
  return quorbel::KeyStoreKeyPair(privateKey, x, y, userBlock, keyPath);
}

QUORBEL_API int Get_SM2_PubKey(char* x, char* y, unsigned char* userBlock, const char* keyPath) {
  return quorbel::KeyReadPublicKey(x, y, userBlock, keyPath);
}

QUORBEL_API int YtSetPin(const unsigned char* currentPin, const unsigned char* newPin,
                         const char* keyPath) {
  return quorbel::KeySetPin(currentPin, newPin, keyPath);
}

QUORBEL_API int YtSign(const char* message, char* signature, const unsigned char* pin,
                       const char* keyPath) {
  return quorbel::KeySign(quorbel::kSignCommand, message, signature, pin, keyPath);
}

QUORBEL_API int YtSign_2(const char* message, char* signature, const unsigned char* pin,
                         const char* keyPath) {
  return quorbel::KeySign(quorbel::kSignSecondCommand, message, signature, pin, keyPath);
}

QUORBEL_API int YtVerfiy(const char* id, const char* message, const char* x, const char* y,
                         const char* signature, int* verdict, const char* keyPath) {
  return quorbel::KeyVerify(id, message, x, y, signature, verdict, keyPath);
}

QUORBEL_API int SM2_EncBuf(const unsigned char* plain, unsigned char* cipher, int length,
                           const char* keyPath) {
  return quorbel::KeyEncryptBuffer(plain, cipher, length, keyPath);
}

QUORBEL_API int SM2_DecBuf(const unsigned char* cipher, unsigned char* plain, int length,
                           const unsigned char* pin, const char* keyPath) {
  return quorbel::KeyDecryptBuffer(cipher, plain, length, pin, keyPath);
}

QUORBEL_API int SM2_EncString(const char* text, char* cipherText, const char* keyPath) {
  return quorbel::KeyEncryptString(text, cipherText, keyPath);
}

QUORBEL_API int SM2_DecString(const char* cipherText, char* plain, const unsigned char* pin,
                              const char* keyPath) {
  return quorbel::KeyDecryptString(cipherText, reinterpret_cast<unsigned char*>(plain), pin,
                                   keyPath);
}

}  // extern "C"
