// SPDX-License-Identifier: BSD-2-Clause
// DefaultPlatform() of quorbel.dll: the operating system's own.
#include "platform/windows/windows_platform.h"

namespace quorbel {

Platform& DefaultPlatform() {
  // Never destroyed: exports may still run while the process is being torn down.
  static WindowsPlatform* platform = new WindowsPlatform;
  return *platform;
}

}  // namespace quorbel
