// SPDX-License-Identifier: BSD-2-Clause
// libquorbel, loaded at run time as the tool loads it: the exports the kit calls, by their names
// in quorbel.h. Only key operations go through it (and the vendor's SM2 encryption to a key);
// nothing it answers is believed without a verification of the kit's own.
#pragma once

#include <string>

#include "quorbel.h"

namespace quorbel::license {

// clang-format off
#define QUORBEL_LICENSE_EXPORTS(X) \
  X(GetID)                         \
  X(GetChipID)                     \
  X(YRead)                         \
  X(YWrite)                        \
  X(SetReadPassword)               \
  X(SetWritePassword)              \
  X(YT_GenKeyPair)                 \
  X(Get_SM2_PubKey)                \
  X(YtSetPin)                      \
  X(YtSign)                        \
  X(SM2_DecBuf)                    \
  X(IniSM2)                        \
  X(ReleaseSM2)                    \
  X(SM2Enc)
// clang-format on

struct KeyLibrary {
#define QUORBEL_LICENSE_POINTER_(name) decltype(&::name) name = nullptr;
  QUORBEL_LICENSE_EXPORTS(QUORBEL_LICENSE_POINTER_)
#undef QUORBEL_LICENSE_POINTER_
  void* handle = nullptr;

  // Loads `path` (null: libquorbel by its soname) and binds every export; false when the
  // library cannot be loaded or lacks one.
  bool Open(const char* path);
  void Close();
};

}  // namespace quorbel::license
