// Which platform the tool's library calls reach: the operating system's keys by default, or
// an emulated machine.
#pragma once

#include <CLI/CLI.hpp>

namespace quorbel::cli {

class PlatformChoice {
 public:
  void AddOptions(CLI::App& app);
  // Makes the chosen platform the process's current one, for the rest of the run.
  void Install();

 private:
  bool embedded_ = false;
};

// Makes a machine inside this process, with one factory key (its HID face and its disk E:),
// the current platform for the rest of the run.
void UseEmbeddedMachine();

}  // namespace quorbel::cli
