// SPDX-License-Identifier: BSD-2-Clause
// Takes the named lock of the Linux platform and keeps it until it is killed.
//   lock_holder <lock folder> <lock name>
// Prints "held" on its standard output once the lock is taken.
#include <unistd.h>

#include <cstdio>

#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lock_holder <lock folder> <lock name>\n");
    return 2;
  }
  quorbel::LinuxPlatform platform("/sys", "/dev", argv[1]);
  const quorbel::LockHandle lock = platform.CreateNamedLock(argv[2]);
  if (lock == quorbel::kNoLock) return 1;
  if (!platform.WaitNamedLock(lock)) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
