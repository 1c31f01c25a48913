// SPDX-License-Identifier: BSD-2-Clause
// info and reset: the key's version, identity and chip identity.
#include <cstdio>

#include "cli.h"
#include "library.h"

namespace quorbel::cli {
namespace {

std::string IdentityText(int first, int second) {
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(first),
                static_cast<unsigned>(second));
  return text;
}

void Info(Session& s) {
  int version = 0;
  int versionEx = 0;
  int first = 0;
  int second = 0;
  char chip[33] = {};
  Check(NT_GetIDVersion(&version, s.key()), "reading the key's version");
  Check(NT_GetVersionEx(&versionEx, s.key()), "reading the key's extended version");
  Check(GetID(&first, &second, s.key()), "reading the key's identity");
  Check(GetChipID(chip, s.key()), "reading the key's chip identity");
  s.out.Value("version", "version", version);
  s.out.Value("version_ex", "extended version", versionEx);
  s.out.Value("id", "identity", IdentityText(first, second));
  s.out.Value("chip_id", "chip identity", std::string(chip));
}

void AddIdentityCommands(CLI::App& app, Session& s) {
  AddCommand(app, s, "info", "Show the key's version, extended version, identity and chip identity",
             [&s] { Info(s); });
  AddCommand(app, s, "reset",
             "Restart the key; it keeps its data (memory, passwords, PIN and key pair): "
             "nothing is wiped",
             [&s] {
               Check(ReSet(s.key()), "resetting the key");
               s.out.Line("the key was restarted; its data is as it was");
             });
}

const bool kFamily = RegisterFamily(20, AddIdentityCommands);

void IdentityStep(Demo& demo) {
  int version = 0;
  if (demo.Call("NT_GetIDVersion", NT_GetIDVersion(&version, demo.key()))) {
    demo.Show("version", std::to_string(version));
  }
  int first = 0;
  int second = 0;
  if (demo.Call("GetID", GetID(&first, &second, demo.key()))) {
    demo.Show("identity", IdentityText(first, second));
  }
  char chip[33] = {};
  if (demo.Call("GetChipID", GetChipID(chip, demo.key()))) {
    demo.Show("chip identity", chip);
    demo.Expect(std::string(chip).size() == 32, "the chip identity is 32 hex digits");
  }
  demo.Say("ReSet sends the version command and then four resets");
  demo.Call("ReSet", ReSet(demo.key()));
}

const bool kStep = RegisterDemoStep(20, "The key's identity", IdentityStep);

}  // namespace
}  // namespace quorbel::cli
