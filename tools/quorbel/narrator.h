// SPDX-License-Identifier: BSD-2-Clause
// The demo's narrator: each command family adds one step; a step narrates what it does, and
// every call or check that goes wrong marks the demo failed (the tour goes on).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output.h"

namespace quorbel::cli {

// What the steps need to know of the emulated key they tour.
struct DemoKey {
  std::string readPassword1, readPassword2;    // the library's two password texts
  std::string writePassword1, writePassword2;  // likewise
  std::string pin;                             // up to 16 characters, zero-filled
};

class Demo {
 public:
  Demo(Output& out, DemoKey factory) : factory(std::move(factory)), out_(out) {}

  // The key path the steps use (set by the discovery step; empty until then).
  std::string keyPath;
  const char* key() const { return keyPath.c_str(); }
  // The secrets the demo's key left its factory with.
  const DemoKey factory;

  void Say(const std::string& text);
  // Reports a library call's result; true when it is 0.
  bool Call(const std::string& what, int rc);
  // Reports a check of a result.
  bool Expect(bool ok, const std::string& what);
  void Show(const std::string& label, const std::string& value);

  void BeginStep(const std::string& title);
  void EndStep();
  bool failed() const { return failures_ > 0; }
  int failures() const { return failures_; }

 private:
  void Fail(const std::string& message);
  Output& out_;
  nlohmann::json step_;
  int failures_ = 0;
  int steps_ = 0;
};

using DemoStepFn = void (*)(Demo& demo);
struct DemoStep {
  int order;
  const char* title;
  DemoStepFn run;
};
bool RegisterDemoStep(int order, const char* title, DemoStepFn run);
std::vector<DemoStep> DemoSteps();

}  // namespace quorbel::cli
