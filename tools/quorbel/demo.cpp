// SPDX-License-Identifier: BSD-2-Clause
// demo: a narrated tour of every capability on a key of the demo's own emulator daemon.
#include <sys/random.h>

#include "cli.h"
#include "demo_daemon.h"
#include "demo_lessons.h"
#include "library.h"

namespace quorbel::cli {
namespace {

// Secrets of the demo's key, new for every run: nothing the tool holds opens any key.
std::string RandomDigits(std::size_t count) {
  Bytes random(count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(random.data() + got, count - got, 0);
    if (n <= 0) throw UsageFailure("demo: no random bytes for the demo key's secrets");
    got += static_cast<std::size_t>(n);
  }
  std::string digits;
  for (std::uint8_t b : random) digits.push_back("0123456789ABCDEF"[b & 0x0F]);
  return digits;
}

// The machine the demo's daemon serves: one key with its HID face and its key disk E:.
nlohmann::json DemoMachine() {
  return {{"keys",
           {{{"name", "key0"},
             {"pin", RandomDigits(8)},
             {"read_password", RandomDigits(16)},
             {"write_password", RandomDigits(16)}}}},
          {"hid", {{{"key", "key0"}}}},
          {"drives", {{{"letter", "E"}, {"key", "key0"}}}}};
}

// The key's factory secrets, as the description gives them to the daemon.
DemoKey FactorySecrets(const nlohmann::json& machine) {
  const nlohmann::json& key = machine["keys"][0];
  std::string read = key["read_password"];
  std::string write = key["write_password"];
  return {read.substr(0, 8), read.substr(8), write.substr(0, 8), write.substr(8), key["pin"]};
}

void RunDemo(Session& s) {
  // Always a key of its own: the tour writes memory, passwords, keys and modes, which it must
  // never do to a real key that happens to be attached.
  nlohmann::json machine = DemoMachine();
  DemoDaemon daemon(machine);
  ::setenv("QUORBEL_EMULATOR", daemon.socket().c_str(), 1);
  BindLibrary(LibraryKind::kEmulator);
  Demo demo(s.out, FactorySecrets(machine));
  s.out.Line("Quorbel demo: a quorbel-emulator of the demo's own stands in for a USB key.");
  s.out.Line("Every call below goes through libquorbel-emu's exports, as an application's would.");
  s.out.Line("Each step's $ lines do the same with the tool, against a daemon of your own:");
  s.out.Line(std::string("  quorbel-emulator --socket ") + kLessonSocket +
             " &      (as in the README's quick start)");
  for (const DemoStep& step : DemoSteps()) {
    demo.BeginStep(step.title);
    Teach(demo, step.title);
    try {
      step.run(demo);
    } catch (const std::exception& e) {
      demo.Expect(false, e.what());
    }
    demo.EndStep();
  }
  s.out.Set("failures", demo.failures());
  s.out.Line("");
  if (demo.failed()) {
    throw DemoFailure("the demo ended with " + std::to_string(demo.failures()) + " failure(s)");
  }
  s.out.Line("Done: every step worked.");
}

void AddDemoCommand(CLI::App& app, Session& s) {
  CLI::App* demo =
      AddCommand(app, s, "demo",
                 "Tour every capability on an emulated key, narrating each call (no key needed)",
                 [&s] { RunDemo(s); });
  demo->parse_complete_callback([&s] { s.bindsItsOwnLibrary = true; });
}

const bool kFamily = RegisterFamily(90, AddDemoCommand);

}  // namespace
}  // namespace quorbel::cli
