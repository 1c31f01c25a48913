// SPDX-License-Identifier: BSD-2-Clause
#include "base/call_frame.h"

namespace quorbel {

KeyHold::KeyHold(const char* name)
    : platform_(CurrentPlatform()), lock_(platform_.CreateNamedLock(name)) {
  if (lock_ != kNoLock) held_ = platform_.WaitNamedLock(lock_);
}

KeyHold::~KeyHold() {
  if (lock_ == kNoLock) return;
  if (held_) platform_.ReleaseNamedLock(lock_);
  platform_.CloseNamedLock(lock_);
}

}  // namespace quorbel
