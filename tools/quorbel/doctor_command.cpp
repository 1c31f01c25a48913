// SPDX-License-Identifier: BSD-2-Clause
// doctor: what stands between this user and the keys, device by device.
#include <string>

#include "cli.h"
#include "doctor.h"
#include "emulator_address.h"
#include "library.h"

#ifndef QUORBEL_TOOL_INSTALL_DATADIR
#define QUORBEL_TOOL_INSTALL_DATADIR "/usr/local/share"
#endif

namespace quorbel::cli {
namespace {

void AddDoctorCommand(CLI::App& app, Session& s) {
  static std::string socket;
  CLI::App* cmd = AddCommand(
      app, s, "doctor",
      "Check, device by device, whether this user may open the keys' HID and disk nodes, and "
      "why not; whether the udev rules are installed; whether an emulator socket is there",
      [&s] {
        doctor::Roots roots;
        // As installed beside the tool (<prefix>/share/quorbel), or where this build installs.
        roots.shippedRules = {ToolFolder() + "/../share/quorbel/70-quorbel.rules",
                              QUORBEL_TOOL_INSTALL_DATADIR "/quorbel/70-quorbel.rules"};
        const doctor::Report report =
            doctor::Examine(roots, emulator_address::EmulatorSocketPath(socket));
        if (s.out.json()) {
          s.out.object() = doctor::ToJson(report);
          return;
        }
        for (const std::string& line : doctor::Describe(report)) s.out.Line(line);
      });
  // It reads the system, not the library: it must work where the library cannot be loaded.
  cmd->parse_complete_callback([&s] { s.bindsItsOwnLibrary = true; });
  cmd->add_option(
      "--socket", socket,
      "the emulator socket to look at (default: $QUORBEL_EMULATOR, else the daemon's default)");
}

const bool kFamily = RegisterFamily(5, AddDoctorCommand);

}  // namespace
}  // namespace quorbel::cli
