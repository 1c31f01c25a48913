// The software SM2 and SM3 exports.
#include "access/platform.h"
#include "quorbel.h"
#include "sm2/sm2_digest.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"

extern "C" {

QUORBEL_API int IniSM2(void) {
  return quorbel::IniSM2At(quorbel::CurrentPlatform().CalendarTimeSeconds());
}
QUORBEL_API void ReleaseSM2(void) {
  quorbel::ReleaseSM2();
}
QUORBEL_API void IniRnd(void) {
  quorbel::IniRndAt(quorbel::CurrentPlatform().CalendarTimeSeconds());
}
QUORBEL_API int GetRnd(void) {
  return quorbel::GetRnd();
}

QUORBEL_API int SM2GenKeyBySoft(char* privateKey, char* publicX, char* publicY) {
  return quorbel::SM2GenKeyBySoft(privateKey, publicX, publicY);
}

QUORBEL_API void GetZ(const char* id, const char* x, const char* y, unsigned char* z) {
  quorbel::GetZ(id, x, y, z);
}

QUORBEL_API void GetHashMsgValue(const char* message, unsigned char* hash) {
  quorbel::GetHashMsgValue(message, hash);
}

QUORBEL_API void GetE(const unsigned char* z, const unsigned char* hash, unsigned char* e) {
  quorbel::GetE(z, hash, e);
}

QUORBEL_API int SM2Sign(const char* id, const char* message, const char* unused, char* signature,
                        const char* privateKey) {
  return quorbel::SM2Sign(id, message, unused, signature, privateKey);
}

QUORBEL_API int SM2Verfiy(const char* id, const char* message, const char* x, const char* y,
                          const char* signature) {
  return quorbel::SM2Verfiy(id, message, x, y, signature);
}

QUORBEL_API int SM2Enc(const unsigned char* plain, int length, unsigned char* out, const char* x,
                       const char* y) {
  return quorbel::SM2Enc(plain, length, out, x, y);
}

QUORBEL_API int SM2Dec(const unsigned char* cipher, int length, unsigned char* out,
                       const char* privateKey) {
  return quorbel::SM2Dec(cipher, length, out, privateKey);
}

QUORBEL_API int SM2EncString(const char* text, char* out, const char* x, const char* y) {
  return quorbel::SM2EncString(text, out, x, y);
}

}  // extern "C"

// Exported under its C++ decorated name only (the export table lists no plain name).
QUORBEL_API int SM2DecString(char* cipherText, char* out, char* privateKey) {
  return quorbel::SM2DecString(cipherText, out, privateKey);
}
