// Which platform the tool's library calls reach: the operating system's keys by default, the
// emulator daemon's machine, or a machine emulated inside the process.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "tools/quorbel/narrator.h"

namespace quorbel::cli {

class PlatformChoice {
 public:
  void AddOptions(CLI::App& app);
  // Makes the chosen platform the process's current one, for the rest of the run.
  void Install();

 private:
  CLI::Option* emulator_ = nullptr;
  std::string socket_;
  bool embedded_ = false;
};

// Makes a machine inside this process, with one factory key (its HID face and its disk E:),
// the current platform for the rest of the run.
void UseEmbeddedMachine();
// The factory secrets of the embedded machine's key.
DemoKey EmbeddedFactoryKey();

}  // namespace quorbel::cli
