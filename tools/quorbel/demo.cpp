// demo: a narrated tour of every capability on a key emulated inside this process.
#include "tools/quorbel/cli.h"
#include "tools/quorbel/platform_choice.h"

namespace quorbel::cli {
namespace {

void RunDemo(Session& s) {
  // Always the emulated key: the tour writes memory, passwords, keys and modes, which it must
  // never do to a real key that happens to be attached.
  UseEmbeddedMachine();
  Demo demo(s.out, EmbeddedFactoryKey());
  s.out.Line("Quorbel demo: a key emulated inside this process stands in for a USB key.");
  s.out.Line("Every call below goes through the library's exports, as an application's would.");
  for (const DemoStep& step : DemoSteps()) {
    demo.BeginStep(step.title);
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
  AddCommand(app, s, "demo",
             "Tour every capability on an emulated key, narrating each call (no key needed)",
             [&s] { RunDemo(s); });
}

const bool kFamily = RegisterFamily(90, AddDemoCommand);

}  // namespace
}  // namespace quorbel::cli
