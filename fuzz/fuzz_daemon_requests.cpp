// SPDX-License-Identifier: BSD-2-Clause
// The daemon's request handling: a run of requests from two clients (one JSON text a line,
// the first byte of each line choosing the client) against the default machine with a state
// file and its journal. No request may throw or end the daemon, every answer says "ok" as a
// boolean, and what a batch changed is journaled.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/daemon/machine_description.h"
#include "emulator/daemon/server.h"
#include "emulator/daemon/state_file.h"
#include "emulator/daemon/traffic_log.h"
#include "emulator/machine.h"

namespace {

// One folder for the whole run, made at the first input.
const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/fuzz-daemon-XXXXXX";
    return std::string(::mkdtemp(name) ? name : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorbel::emu;
  Machine machine;
  MachineLayout layout;
  std::string error;
  if (!BuildMachine(nullptr, &machine, &layout, &error)) std::abort();
  const std::string path = Folder() + "/state.json";
  ::unlink(path.c_str());
  ::unlink((path + ".journal").c_str());
  StateFile state(path);
  TrafficLog log;
  if (!state.OpenJournal(&error)) std::abort();
  Server server(machine, layout, log, &state);
  const Server::ClientId clients[2] = {server.Connect(1), server.Connect(2)};

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const Server::ClientId client = clients[text[start] & 1];
      nlohmann::json request =
          nlohmann::json::parse(text.begin() + start + 1, text.begin() + end, nullptr, false);
      if (request.is_object()) {
        nlohmann::json answer;
        try {
          answer = server.Handle(client, request);
        } catch (...) {
          std::abort();  // the daemon would die
        }
        if (!answer.is_object() || !answer["ok"].is_boolean()) std::abort();
        if (!server.Commit(&error)) std::abort();
      }
    }
    start = end + 1;
  }
  server.Disconnect(clients[0]);
  server.Disconnect(clients[1]);
  return 0;
}
