// The emulator daemon's client: the machine served by quorbel-emulator, reached over its Unix
// socket.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/machine.h"

namespace quorbel {

// $XDG_RUNTIME_DIR/quorbel-emulator.sock, else /tmp/quorbel-emulator-<user>.sock.
std::string DefaultEmulatorSocketPath();

// One connection to the daemon per process: made on first use, made again in a child after
// fork (the parent's connection would mix both processes' answers) and after the daemon went
// away. Calls from several threads take turns.
class EmulatorClient {
 public:
  explicit EmulatorClient(std::string socketPath) : path_(std::move(socketPath)) {}
  ~EmulatorClient();
  EmulatorClient(const EmulatorClient&) = delete;
  EmulatorClient& operator=(const EmulatorClient&) = delete;

  // Sends one request and waits for its answer; nothing when the daemon cannot be reached or
  // the connection breaks (the call is not repeated: a device operation is never done twice).
  std::optional<nlohmann::json> Call(const nlohmann::json& request);

  const std::string& socketPath() const { return path_; }

 private:
  bool ConnectLocked();
  void DisconnectLocked();

  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  pid_t owner_ = 0;
};

// The daemon's machine, operation by operation. When the daemon cannot be reached every
// operation fails (an open finds no device, a walk finds no interface set), so the library
// above simply finds no key.
//
// The daemon serves no named locks: a lock held inside it would stall every other client.
// The lock operations here make no lock; give the emulated platform the operating system's
// locks instead, which every process on the machine shares.
class RemoteMachine : public emu::MachineApi {
 public:
  explicit RemoteMachine(std::string socketPath) : client_(std::move(socketPath)) {}

  EmulatorClient& client() { return client_; }

  emu::MachineId Open(const std::string& path) override;
  void Close(emu::MachineId device) override;
  bool Attributes(emu::MachineId device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool Caps(emu::MachineId device, std::uint16_t* featureReportLength) override;
  bool SetFeature(emu::MachineId device, const emu::Bytes& report) override;
  bool GetFeature(emu::MachineId device, std::uint8_t reportId, std::size_t length,
                  emu::Bytes* report) override;
  bool Scsi(emu::MachineId device, const emu::ScsiRequest& request,
            emu::ScsiReply* reply) override;
  bool BindHid() override;
  emu::MachineId OpenInterfaceSet() override;
  bool InterfacePath(emu::MachineId set, std::uint32_t member, std::string* path) override;
  void CloseInterfaceSet(emu::MachineId set) override;
  bool RegistryOpen() override;
  bool RegistrySubkey(std::uint32_t index, std::size_t capacity, std::string* name) override;
  void RegistryClose() override;
  std::vector<std::string> DriveList() override;
  unsigned DriveType(const std::string& designator) override;
  bool Geometry(const std::string& designator, std::uint32_t* sectorsPerCluster,
                std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                std::uint32_t* totalClusters) override;
  unsigned SetErrorMode(unsigned mode) override;
  emu::MachineId LockCreate(const std::string& name) override;
  void LockWait(emu::MachineId lock) override;
  void LockRelease(emu::MachineId lock) override;
  void LockClose(emu::MachineId lock) override;
  std::int64_t Time() override;

 private:
  // The daemon's answer when it says ok, else nothing.
  std::optional<nlohmann::json> Ask(const nlohmann::json& request);

  EmulatorClient client_;
};

}  // namespace quorbel
