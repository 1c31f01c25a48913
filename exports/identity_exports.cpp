// SPDX-License-Identifier: BSD-2-Clause
// The identity exports. Their outputs may be null: the key is asked all the same and nothing
// is written there (the identity commands change nothing on the key).
#include "exports/export_guard.h"
#include "quorbel.h"
#include "storage/identity.h"

using quorbel::GuardKeyExport;

namespace {
constexpr std::size_t kChipIdTextBytes = 33;
}

extern "C" {

QUORBEL_API int NT_GetIDVersion(int* version, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::GetVersion(version, keyPath); });
}

QUORBEL_API int NT_GetVersionEx(int* version, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::GetVersionEx(version, keyPath); });
}

QUORBEL_API int GetID(int* id1, int* id2, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::GetKeyId(id1, id2, keyPath); });
}

QUORBEL_API int GetChipID(char* chipId, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::GetChipId(chipId, keyPath); },
                        [&] {
                          if (chipId) quorbel::ClearBytes(chipId, kChipIdTextBytes);
                        });
}

QUORBEL_API int ReSet(const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::ResetKey(keyPath); });
}

}  // extern "C"
