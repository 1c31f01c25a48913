// SPDX-License-Identifier: BSD-2-Clause
#include "narrator.h"

#include <algorithm>
#include <iostream>

#include "failure.h"

namespace quorbel::cli {
namespace {

// A local static is built on first use, so registrations from other source files work whatever
// order their static initialisers run in.
std::vector<DemoStep>& DemoStepList() {
  static std::vector<DemoStep> list;
  return list;
}

}  // namespace

// Returns true only so that a constant can be initialised with the call. The title is kept as a
// pointer and must outlive the list, as a literal does.
bool RegisterDemoStep(int order, const char* title, DemoStepFn run) {
  DemoStepList().push_back({order, title, run});
  return true;
}

// Sorts a copy; steps of equal order stay in the sequence they were registered.
std::vector<DemoStep> DemoSteps() {
  auto list = DemoStepList();
  std::stable_sort(list.begin(), list.end(),
                   [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
  return list;
}

void Demo::BeginStep(const std::string& title) {
  ++steps_;
  step_ = {{"title", title}, {"ok", true}, {"events", nlohmann::json::array()}};
  out_.Line("");
  out_.Line(std::to_string(steps_) + ". " + title);
}

// Only here does the step enter the output, so one without EndStep is missing from "steps".
void Demo::EndStep() {
  out_.object()["steps"].push_back(step_);
}

void Demo::Say(const std::string& text) {
  step_["events"].push_back({{"say", text}});
  out_.Line("   " + text);
}

bool Demo::Call(const std::string& what, int rc) {
  // The name can be null for a code, and is then recorded as an empty string.
  const char* name = ResultName(rc);
  step_["events"].push_back({{"call", what}, {"code", rc}, {"name", name ? name : ""}});
  if (rc == 0) {
    out_.Line("   " + what + " -> RC_OK");
    return true;
  }
  Fail(what + " -> " + DescribeResult(rc));
  return false;
}

bool Demo::Expect(bool ok, const std::string& what) {
  step_["events"].push_back({{"check", what}, {"ok", ok}});
  if (ok) {
    out_.Line("   ok: " + what);
    return true;
  }
  Fail("check failed: " + what);
  return false;
}

void Demo::Show(const std::string& label, const std::string& value) {
  step_["events"].push_back({{"show", label}, {"value", value}});
  out_.Line("     " + label + ": " + value);
}

// Counts the failure and marks the current step without throwing. With JSON output the message
// also goes to standard error, keeping standard output to the one object.
void Demo::Fail(const std::string& message) {
  ++failures_;
  step_["ok"] = false;
  out_.Line("   FAILED " + message);
  if (out_.json()) std::cerr << "quorbel demo: " << message << "\n";
}

}  // namespace quorbel::cli
