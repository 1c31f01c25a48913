// SPDX-License-Identifier: BSD-2-Clause
// The daemon's server: the machine's operations for the clients on the socket, one request at
// a time, with the traffic log, the overlap count and the control commands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "emulator/daemon/machine_description.h"
#include "emulator/daemon/operations.h"
#include "emulator/daemon/state_file.h"
#include "emulator/daemon/traffic_log.h"
#include "emulator/machine.h"

namespace quorbel::emu {

class Server {
 public:
  // `state` may be null (nothing persists). With a state file, every change of a key's state
  // is in its journal before the answer that acknowledges it leaves.
  Server(Machine& machine, MachineLayout layout, TrafficLog& log, StateFile* state);

  // Serves clients on `listenFd` until `stopFd` (a signalfd) becomes readable. Every change
  // it acknowledged is then in the state file or, when it could not be folded there, in the
  // journal, which the next start reads.
  bool Run(int listenFd, int stopFd);

  // --- one client's requests (the socket loop calls these; tests may too) ---
  using ClientId = int;
  // `greets`: the client must say its version (wire::kHello) before anything else is served.
  ClientId Connect(pid_t pid, bool greets = false);
  // Closes whatever the client left open.
  void Disconnect(ClientId client);
  // Never throws: a request of the wrong shape is answered ok:false.
  nlohmann::json Handle(ClientId client, const nlohmann::json& request);

  // Makes the keys' changes since the last call durable (the journal). When they cannot be,
  // the keys go back to their last durable state and false is returned: the answers that
  // would acknowledge the changes must not go out.
  bool Commit(std::string* error);

  std::uint64_t overlaps() const { return overlaps_; }
  // Folds the journal into the state file when anything was journaled since the last save.
  bool SaveIfChanged(std::string* error);

  // How long a client may take over one request, from its first byte to the last byte of the
  // answer, before it is dropped.
  static constexpr int kRequestDeadlineMs = 5000;

 private:
  struct Client {
    pid_t pid = 0;
    std::set<MachineId> devices;
    std::set<MachineId> interfaceSets;
    bool mustGreet = false;  // and has not yet said a version equal to the daemon's
  };

  nlohmann::json Dispatch(Client& client, const nlohmann::json& request);
  nlohmann::json Hello(Client& client, const nlohmann::json& request);
  nlohmann::json DeviceOp(Client& client, wire::Call call, const nlohmann::json& request);
  nlohmann::json Control(const std::string& command, const nlohmann::json& request);
  // Writes the machine's record of the request to the traffic log, then forgets it.
  void LogTraffic(const Client& client);
  std::map<std::string, const KeyState*> KeyStates();
  bool Unplug(const std::string& device, bool present, std::string* error);
  // The machine's names: hid0, hid1, ... and the drives' designators.
  bool IsDeviceName(const std::string& device) const;

  Machine& machine_;
  MachineLayout layout_;
  TrafficLog& log_;
  StateFile* state_;
  std::map<ClientId, Client> clients_;
  ClientId nextClient_ = 1;
  std::uint64_t overlaps_ = 0;
  bool dirty_ = false;     // journaled since the last save
  bool refusing_ = false;  // the last changes could not be kept
  // The keys' states as the journal (or the state file) last made them durable.
  std::vector<KeyState> durable_;
};

}  // namespace quorbel::emu
