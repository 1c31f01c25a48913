// SPDX-License-Identifier: BSD-2-Clause
// The key-disk and disk-mode exports.
#include "access/key_disks.h"
#include "exports/export_guard.h"
#include "quorbel.h"

using quorbel::GuardKeyExport;

namespace {
// Zeroed after a throw, so `path` must have room for 8 bytes even though a found path takes 7.
constexpr std::size_t kClearedPathBytes = 8;
}

extern "C" {

QUORBEL_API int FindU(int index, char* path) {
  if (!path) return RC_NO_KEY;
  // Callers count `index` up from 0 until the result is not RC_OK, so a throw also ends their
  // loop.
  return GuardKeyExport([&] { return quorbel::FindKeyDisk(index, path); },
                        [&] { quorbel::ClearBytes(path, kClearedPathBytes); });
}

QUORBEL_API int IsUReadOnly(int* readOnly, const char* drive) {
  // Takes a drive, not a key path, hence RC_NOT_KEY_DISK where the others give RC_NO_KEY.
  if (!readOnly || !drive) return RC_NOT_KEY_DISK;
  return GuardKeyExport([&] { return quorbel::IsKeyDiskReadOnly(drive, readOnly); });
}

QUORBEL_API int SetHidOnly(int flag, const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::SetKeyHidOnly(flag, keyPath); });
}

QUORBEL_API int SetUReadOnly(const char* keyPath) {
  if (!keyPath) return RC_NO_KEY;
  return GuardKeyExport([&] { return quorbel::SetKeyDiskReadOnly(keyPath); });
}

}  // extern "C"
