#include "tools/quorbel/platform_choice.h"

#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"

namespace quorbel::cli {
namespace {

struct EmbeddedMachine {
  EmbeddedMachine() {
    int key = machine.AddFactoryKey();
    emu::DriveSpec system;
    system.letter = 'C';
    system.type = kDriveFixed;
    system.totalClusters = 1u << 20;
    system.inquiry = {};
    machine.AddDrive(system);
    emu::DriveSpec disk;
    disk.letter = 'E';
    disk.key = key;
    machine.AddDrive(disk);
  }
  emu::Machine machine;
  EmulatedPlatform platform{machine};
};

}  // namespace

void UseEmbeddedMachine() {
  static EmbeddedMachine* embedded = nullptr;
  if (embedded == nullptr) {
    // Lives until the process ends: the library may reach the platform until then.
    embedded = new EmbeddedMachine;
    SetPlatformOverride(&embedded->platform);
  }
}

void PlatformChoice::AddOptions(CLI::App& app) {
  // For tests and trials: a fresh factory key inside the process, gone when it ends.
  app.add_flag("--embedded-emulator", embedded_, "use a key emulated inside this process")
      ->group("");
}

void PlatformChoice::Install() {
  if (embedded_) UseEmbeddedMachine();
}

}  // namespace quorbel::cli
