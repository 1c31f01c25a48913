// SPDX-License-Identifier: BSD-2-Clause
// The emulator daemon's client: the machine served by quorbel-emulator, reached over its Unix
// socket.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "emulator/daemon/operations.h"
#include "emulator/machine_api.h"

namespace quorbel {

// $XDG_RUNTIME_DIR/quorbel-emulator.sock, else quorbel-emulator.sock in
// /tmp/quorbel-emulator-<user>/, a folder that only the user may write.
std::string DefaultEmulatorSocketPath();
// Makes the default socket's folder when it is the one in /tmp (mode 0700), or checks that
// the one there is this user's own private folder; false, with a message, when it is not.
bool PrepareDefaultSocketFolder(std::string* error);

// One connection to the daemon per process: made on first use, made again in a child after
// fork (the parent's connection would mix both processes' answers) and after the daemon went
// away. Calls from several threads take turns; a child forked during another thread's call
// starts with the turn free.
//
// The daemon is trusted only when it runs as this user: before anything is sent, the socket
// must be this user's own and the process behind it (SO_PEERCRED) of the same user, since
// what is sent carries passwords and PINs.
class EmulatorClient {
 public:
  // How long one request may take, from the first byte sent to the answer's last.
  static constexpr int kCallDeadlineMs = 5000;

  explicit EmulatorClient(std::string socketPath);
  ~EmulatorClient();
  EmulatorClient(const EmulatorClient&) = delete;
  EmulatorClient& operator=(const EmulatorClient&) = delete;

  // Sends one request and waits for its answer; nothing when the daemon cannot be reached or
  // trusted, the connection breaks or the deadline passes (the call is not repeated: a device
  // operation is never done twice).
  std::optional<nlohmann::json> Call(const nlohmann::json& request);

  // fork handlers (all clients of the process).
  static void BeforeFork();
  static void AfterFork();

  const std::string& socketPath() const { return path_; }
  // Why the last connection was refused for its version ("" when none was).
  std::string refusal();

 private:
  bool ConnectLocked();
  void DisconnectLocked();
  std::optional<nlohmann::json> ExchangeLocked(const nlohmann::json& request);
  // Each side says its version first; a daemon of another version is not spoken to.
  bool GreetLocked();

  std::string refusal_;

  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  pid_t owner_ = 0;
};

// The daemon's machine, operation by operation. When the daemon cannot be reached every
// operation fails (an open finds no device, a walk finds no interface set), so the library
// above simply finds no key.
//
// The daemon serves no named locks (see emu::MachineApi): give the emulated platform the
// operating system's locks, which every process on the machine shares.
class RemoteMachine : public emu::MachineApi {
 public:
  explicit RemoteMachine(std::string socketPath) : client_(std::move(socketPath)) {}

  EmulatorClient& client() { return client_; }

  emu::MachineId OpenDevice(const std::string& path) override;
  void CloseDevice(emu::MachineId device) override;
  bool HidAttributes(emu::MachineId device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool HidFeatureReportLength(emu::MachineId device, std::uint16_t* length) override;
  bool HidSetFeature(emu::MachineId device, const emu::Bytes& report) override;
  bool HidGetFeature(emu::MachineId device, std::uint8_t reportId, std::size_t length,
                     emu::Bytes* report) override;
  bool BindHid() override;
  emu::MachineId OpenHidInterfaceSet() override;
  bool HidInterfacePath(emu::MachineId set, std::uint32_t member, std::string* path) override;
  void CloseHidInterfaceSet(emu::MachineId set) override;
  bool OpenHidClassRegistryKey() override;
  bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                              std::string* name) override;
  void CloseHidClassRegistryKey() override;
  bool ScsiPassThrough(emu::MachineId device, const emu::ScsiRequest& request,
                       emu::ScsiReply* reply) override;
  std::vector<std::string> LogicalDriveStrings() override;
  unsigned GetDriveType(const std::string& designator) override;
  unsigned SetErrorMode(unsigned mode) override;
  bool GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) override;
  std::int64_t CalendarTimeSeconds() override;

 private:
  // The daemon's answer when it says ok, else nothing.
  std::optional<nlohmann::json> Ask(emu::wire::Call call,
                                    nlohmann::json arguments = nlohmann::json::object());

  EmulatorClient client_;
};

}  // namespace quorbel
