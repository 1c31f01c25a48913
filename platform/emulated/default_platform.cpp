// DefaultPlatform() of libquorbel-emu: an emulated machine with one factory key, in process.
// The daemon's client takes its place when the daemon is reached.
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"

namespace quorbel {

Platform& DefaultPlatform() {
  static emu::Machine* machine = [] {
    auto* m = new emu::Machine;
    m->AddFactoryKey();
    return m;
  }();
  static EmulatedPlatform* platform = new EmulatedPlatform(*machine);
  return *platform;
}

}  // namespace quorbel
