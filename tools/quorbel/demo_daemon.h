// SPDX-License-Identifier: BSD-2-Clause
// The demo's own quorbel-emulator: a temporary folder (socket, state, machine description)
// and a daemon serving it, both gone when the demo ends, fails or is interrupted.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quorbel::cli {

class DemoDaemon {
 public:
  // Starts the daemon on `machine` and waits until it listens; UsageFailure when it cannot.
  explicit DemoDaemon(const nlohmann::json& machine);
  ~DemoDaemon();
  DemoDaemon(const DemoDaemon&) = delete;
  DemoDaemon& operator=(const DemoDaemon&) = delete;

  const std::string& socket() const { return socket_; }

 private:
  void Stop();
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::cli
