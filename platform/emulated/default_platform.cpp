// SPDX-License-Identifier: BSD-2-Clause
// libquorbel-emu's platform: the emulator daemon's machine at the socket that QUORBEL_EMULATOR
// names (else the default path), with the operating system's named locks, so that the key
// work of every process on the machine is serialised as with real keys.
#include "emulator/address/emulator_address.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "platform/linux/linux_platform.h"

namespace quorbel {

namespace {

struct DaemonPlatform {
  LinuxPlatform locks;
  RemoteMachine machine{emulator_address::EmulatorSocketPath()};
  EmulatedPlatform platform{machine, &locks};
};

}  // namespace

Platform& DefaultPlatform() {
  // Never destroyed: an application may call the library until the process ends, from its
  // own static destructors included.
  static DaemonPlatform* daemon = new DaemonPlatform;
  return daemon->platform;
}

}  // namespace quorbel
