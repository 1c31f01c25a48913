// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/linux_platform.h"

namespace quorbel {

Platform& DefaultPlatform() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace quorbel
