// SPDX-License-Identifier: BSD-2-Clause
// The transform register exports. A null answer is refused before the write: the register
// would change and its answer be lost.
#include "exports/export_guard.h"
#include "quorbel.h"
#include "storage/transform_register.h"

using quorbel::GuardKeyExport;

extern "C" {

QUORBEL_API int sRead(int* answer, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!answer) return RC_RECEIVE_FAILED;
  // After a throw the caller gets RC_NO_MEMORY and nothing here resets `*answer`, so it may be
  // used only after RC_OK.
  return GuardKeyExport([&] { return quorbel::sRead(answer, keyPath); });
}

QUORBEL_API int sWrite(int value, const char* keyPath) {
  // The path is the only pointer to test: this form hands back no answer, and a caller who wants
  // one uses sWriteEx.
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::sWrite(value, keyPath); });
}

QUORBEL_API int sWrite_2(int value, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::sWrite_2(value, keyPath); });
}

QUORBEL_API int sWriteEx(int value, int* answer, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // Leaving out the answer is therefore no way to get a plain write; sWrite is the call for that.
  if (!answer) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::sWriteEx(value, answer, keyPath); });
}

QUORBEL_API int sWrite_2Ex(int value, int* answer, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // The path test above comes first, so RC_RECEIVE_FAILED from this line means that a path was
  // given and the register has not been touched.
  if (!answer) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::sWrite_2Ex(value, answer, keyPath); });
}

QUORBEL_API int sWriteEx_New(int value, int* answer, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  if (!answer) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::sWriteEx_New(value, answer, keyPath); });
}

QUORBEL_API int sWrite_2Ex_New(int value, int* answer, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  // Same checks and codes as sWrite_2Ex, so a caller can change between the two without new error
  // handling.
  if (!answer) return RC_RECEIVE_FAILED;
  return GuardKeyExport([&] { return quorbel::sWrite_2Ex_New(value, answer, keyPath); });
}

}  // extern "C"
