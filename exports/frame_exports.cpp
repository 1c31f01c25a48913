// SPDX-License-Identifier: BSD-2-Clause
// The frame and hexadecimal text exports. The codec allocates nothing and cannot fail, so
// these need no guard; a null text reads as the empty text, and a null buffer gets nothing.
#include "frame/hex_text.h"
#include "quorbel.h"

extern "C" {

QUORBEL_API int IsF(void) {
  return 1;
}

QUORBEL_API char* ByteArrayToHexString(const unsigned char* in, char* out, int count) {
  if (!in || !out) return out;
  return quorbel::ByteArrayToHexString(in, out, count);
}

QUORBEL_API int HexStringToByteArray(const char* text, unsigned char* out) {
  if (!out) return 0;
  return quorbel::HexStringToByteArray(text, out);
}

QUORBEL_API int HexStringToByteArrayEx(const char* text, unsigned char* out) {
  if (!out) return 0;
  return quorbel::HexStringToByteArrayEx(text, out);
}

QUORBEL_API int GetLen(const char* text) {
  return quorbel::GetLen(text);
}

}  // extern "C"

CQuorbel& CQuorbel::operator=(const CQuorbel&) {
  return *this;
}
