// SPDX-License-Identifier: BSD-2-Clause
// The software SM2 and SM3 exports. A null text or buffer is a number that cannot be read or
// written: RC_SM2_NUMBER, nothing computed. The digests, which return nothing, then do nothing.
#include <cstring>

#include "base/platform.h"
#include "exports/export_guard.h"
#include "quorbel.h"
#include "sm2/sm2_digest.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"

using quorbel::AnyNull;
using quorbel::GuardSm2Export;
using quorbel::GuardVoidExport;

namespace {

// What SM2EncString's output holds after any failure, a work buffer that cannot be had
// included: 2 * (n + 97 * ceil(n / 128)) + 1 zero bytes, n the text's length with its NUL.
void ClearEncStringOutput(const char* text, char* out) {
  const std::size_t n = std::strlen(text) + 1;
  quorbel::ClearBytes(out, 2 * (n + 97 * ((n + 127) / 128)) + 1);
}

}  // namespace

extern "C" {

QUORBEL_API int IniSM2(void) {
  return GuardSm2Export([] { return quorbel::IniSM2At(quorbel::CalendarTimeSeconds()); });
}
QUORBEL_API void ReleaseSM2(void) {
  GuardVoidExport([] { quorbel::ReleaseSM2(); });
}
QUORBEL_API void IniRnd(void) {
  GuardVoidExport([] { quorbel::IniRndAt(quorbel::CalendarTimeSeconds()); });
}
// Allocates nothing and cannot fail: OpenSSL's generator reports a failure by its result,
// which leaves the byte 0.
QUORBEL_API int GetRnd(void) {
  return quorbel::GetRnd();
}

QUORBEL_API int SM2GenKeyBySoft(char* privateKey, char* publicX, char* publicY) {
  if (AnyNull(privateKey, publicX, publicY)) return RC_SM2_NUMBER;
  return GuardSm2Export([&] { return quorbel::SM2GenKeyBySoft(privateKey, publicX, publicY); });
}

QUORBEL_API void GetZ(const char* id, const char* x, const char* y, unsigned char* z) {
  if (AnyNull(id, x, y, z)) return;
  GuardVoidExport([&] { quorbel::GetZ(id, x, y, z); });
}

QUORBEL_API void GetHashMsgValue(const char* message, unsigned char* hash) {
  if (AnyNull(message, hash)) return;
  GuardVoidExport([&] { quorbel::GetHashMsgValue(message, hash); });
}

QUORBEL_API void GetE(const unsigned char* z, const unsigned char* hash, unsigned char* e) {
  if (AnyNull(z, hash, e)) return;
  GuardVoidExport([&] { quorbel::GetE(z, hash, e); });
}

// `unused` is never read and may be null.
QUORBEL_API int SM2Sign(const char* id, const char* message, const char* unused, char* signature,
                        const char* privateKey) {
  if (AnyNull(id, message, signature, privateKey)) return RC_SM2_NUMBER;
  return GuardSm2Export(
      [&] { return quorbel::SM2Sign(id, message, unused, signature, privateKey); });
}

QUORBEL_API int SM2Verfiy(const char* id, const char* message, const char* x, const char* y,
                          const char* signature) {
  if (AnyNull(id, message, x, y, signature)) return RC_SM2_NUMBER;
  return GuardSm2Export([&] { return quorbel::SM2Verfiy(id, message, x, y, signature); });
}

QUORBEL_API int SM2Enc(const unsigned char* plain, int length, unsigned char* out, const char* x,
                       const char* y) {
  if (AnyNull(plain, out, x, y)) return RC_SM2_NUMBER;
  return GuardSm2Export([&] { return quorbel::SM2Enc(plain, length, out, x, y); });
}

QUORBEL_API int SM2Dec(const unsigned char* cipher, int length, unsigned char* out,
                       const char* privateKey) {
  if (AnyNull(cipher, out, privateKey)) return RC_SM2_NUMBER;
  return GuardSm2Export([&] { return quorbel::SM2Dec(cipher, length, out, privateKey); });
}

QUORBEL_API int SM2EncString(const char* text, char* out, const char* x, const char* y) {
  if (AnyNull(text, out, x, y)) return RC_SM2_NUMBER;
  const auto clear = [&] { ClearEncStringOutput(text, out); };
  const int rc = GuardSm2Export([&] { return quorbel::SM2EncString(text, out, x, y); }, clear);
  if (rc != RC_OK) clear();
  return rc;
}

}  // extern "C"

// Exported under its C++ decorated name only (the export table lists no plain name).
QUORBEL_API int SM2DecString(char* cipherText, char* out, char* privateKey) {
  if (AnyNull(cipherText, out, privateKey)) return RC_SM2_NUMBER;
  return GuardSm2Export([&] { return quorbel::SM2DecString(cipherText, out, privateKey); });
}
