// SPDX-License-Identifier: BSD-2-Clause
// The HID key discovery export.
#include "access/hid_enumeration.h"
#include "exports/export_guard.h"
#include "quorbel.h"

namespace {
constexpr std::size_t kClearedPathBytes = 8;
}

extern "C" {

QUORBEL_API int FindPort(int index, char* path) {
  if (!path) return RC_NO_KEY;
  return quorbel::GuardKeyExport([&] { return quorbel::FindPort(index, path); },
                                 [&] { quorbel::ClearBytes(path, kClearedPathBytes); });
}

}  // extern "C"
