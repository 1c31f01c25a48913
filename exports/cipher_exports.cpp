// SPDX-License-Identifier: BSD-2-Clause
// The block cipher exports and the host TEA twin.
#include "exports/export_guard.h"
#include "quorbel.h"
#include "storage/block_cipher.h"

using quorbel::AnyNull;
using quorbel::GuardKeyExport;
using quorbel::GuardVoidExport;

extern "C" {

// A missing cipher key is refused like a key half the key would not take: loading zeros in
// its place would leave the key with a cipher key nobody chose.
QUORBEL_API int SetCal_2(const char* keyText, const char* keyPath) {
  // The path is tested first, so a call with both pointers null gets RC_NO_KEY.
  if (!keyPath) return RC_NO_KEY;
  if (!keyText) return RC_COMMAND_REFUSED;
  // The `quorbel::` qualifier matters: without it the name would resolve to this export, which
  // would call itself without end. The same holds for the other exports named like the function
  // they forward to.
  return GuardKeyExport([&] { return quorbel::SetCal_2(keyText, keyPath); });
}

QUORBEL_API int SetCal_New(const char* keyText, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!keyText) return RC_COMMAND_REFUSED;
  return GuardKeyExport([&] { return quorbel::SetCal_New(keyText, keyPath); });
}

QUORBEL_API int Cal(const unsigned char* input, unsigned char* output, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // The two codes tell the caller which buffer was missing: RC_SEND_FAILED for the input,
  // RC_RECEIVE_FAILED for the output.
  if (!input) return RC_SEND_FAILED;
  if (!output) return RC_RECEIVE_FAILED;
  // No clearing step is passed, so after a throw the caller gets RC_NO_MEMORY and `output` holds
  // whatever had been written by then.
  return GuardKeyExport([&] { return quorbel::Cal(input, output, keyPath); });
}

QUORBEL_API int Cal_New(const unsigned char* input, unsigned char* output, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!input) return RC_SEND_FAILED;
  if (!output) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::Cal_New(input, output, keyPath); });
}

QUORBEL_API int EncString(const char* text, char* output, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!text) return RC_SEND_FAILED;
  if (!output) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::EncString(text, output, keyPath); });
}

QUORBEL_API int EncString_New(const char* text, char* output, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!text) return RC_SEND_FAILED;
  if (!output) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::EncString_New(text, output, keyPath); });
}

QUORBEL_API void EncBySoft(unsigned char* block, const unsigned char* key) {
  // With no result to return, a null argument leaves the block as it was and the caller gets no
  // sign of it.
  if (AnyNull(block, key)) return;
  quorbel::EncBySoft(block, key);
}

QUORBEL_API void DecBySoft(unsigned char* block, const unsigned char* key) {
  if (AnyNull(block, key)) return;
  quorbel::DecBySoft(block, key);
}

QUORBEL_API void DecString(const char* hexText, unsigned char* output, const char* keyText) {
  if (AnyNull(hexText, output, keyText)) return;
  // This takes the cipher key's text where EncString takes a key path, so no key result code
  // applies. A throw is swallowed, and the caller cannot tell it from success by the call itself.
  GuardVoidExport([&] { quorbel::DecString(hexText, output, keyText); });
}

}  // extern "C"
