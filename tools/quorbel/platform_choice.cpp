#include "tools/quorbel/platform_choice.h"

#include <sys/stat.h>

#include <cstdlib>

#include "emulator/key_state.h"
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/remote_machine.h"
#include "tools/quorbel/cli.h"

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

// The daemon's machine, with the operating system's locks: the daemon serves none, and every
// process using the daemon must share the same ones.
struct DaemonMachine {
  explicit DaemonMachine(const std::string& socket) : machine(socket) {}
  RemoteMachine machine;
  EmulatedPlatform platform{machine, &DefaultPlatform()};
};

void UseDaemon(const std::string& socket) {
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    throw UsageFailure("no emulator at " + socket + ": start one with `quorbel-emulator --socket " +
                       socket + "`");
  }
  // Lives until the process ends, like the embedded machine.
  auto* daemon = new DaemonMachine(socket);
  SetPlatformOverride(&daemon->platform);
}

}  // namespace

void UseEmbeddedMachine() {
  static EmbeddedMachine* embedded = nullptr;
  if (embedded == nullptr) {
    // Lives until the process ends: the library may reach the platform until then.
    embedded = new EmbeddedMachine;
    SetPlatformOverride(&embedded->platform);
  }
}

DemoKey EmbeddedFactoryKey() {
  auto words = [](const std::array<std::uint8_t, 8>& block, std::string* a, std::string* b) {
    *a = ToHex(std::span(block).first<4>());
    *b = ToHex(std::span(block).last<4>());
  };
  DemoKey key;
  words(emu::kFactoryReadPassword, &key.readPassword1, &key.readPassword2);
  words(emu::kFactoryWritePassword, &key.writePassword1, &key.writePassword2);
  key.pin.assign(emu::kFactoryPin.begin(), emu::kFactoryPin.end());
  return key;
}

void PlatformChoice::AddOptions(CLI::App& app) {
  emulator_ =
      app.add_option("--emulator", socket_,
                     "use the keys of the emulator daemon (quorbel-emulator) at this "
                     "socket; without a value, $QUORBEL_EMULATOR or the daemon's default socket")
          ->expected(0, 1);
  // For tests and trials: a fresh factory key inside the process, gone when it ends.
  app.add_flag("--embedded-emulator", embedded_, "use a key emulated inside this process")
      ->group("");
}

void PlatformChoice::Install() {
  if (embedded_) {
    UseEmbeddedMachine();
  } else if (emulator_->count() > 0) {
    // Without a value, the socket libquorbel-emu would reach.
    const char* named = std::getenv("QUORBEL_EMULATOR");
    UseDaemon(!socket_.empty() ? socket_ : named && named[0] ? named : DefaultEmulatorSocketPath());
  }
}

}  // namespace quorbel::cli
