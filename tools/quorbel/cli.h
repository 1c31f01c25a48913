// The quorbel tool's shared pieces: the session every command runs in, its output (terminal
// text or one JSON object), failures, secrets and byte texts, and the registries through which
// each command family adds its commands and its step of the demo.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorbel::cli {

using Bytes = std::vector<std::uint8_t>;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a library call failed, or a check of the demo
inline constexpr int kExitUsage = 2;   // the command line needs correcting

// A library call that returned a result code other than 0.
class CallFailure : public std::runtime_error {
 public:
  CallFailure(int code, const std::string& doing);
  int code() const { return code_; }
  const std::string& doing() const { return doing_; }

 private:
  int code_;
  std::string doing_;
};

// Input the user has to correct (a bad hex text, a missing file).
class UsageFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The demo ended with failed calls or checks (each was reported as it happened).
class DemoFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws CallFailure when `rc` is not 0; `doing` says what the call was for.
void Check(int rc, const std::string& doing);

// "RC_READ_REFUSED (-83): the key refused the read: is the read password right?"
std::string DescribeResult(int code);

// What a command reports. On the terminal each value is a "label: text" line; with --json
// every value lands in the one object printed when the command ends.
class Output {
 public:
  explicit Output(bool json = false) : json_(json) {}
  void SetJson(bool json) { json_ = json; }
  bool json() const { return json_; }

  void Value(const std::string& key, const std::string& label, const nlohmann::json& value);
  // Only in the JSON object / only on the terminal.
  void Set(const std::string& key, nlohmann::json value) { object_[key] = std::move(value); }
  void Line(const std::string& text);

  nlohmann::json& object() { return object_; }

 private:
  bool json_;
  nlohmann::json object_ = nlohmann::json::object();
};

// The state of one run of the tool.
struct Session {
  std::string keyPath;  // --key; empty: the first HID key
  Output out;
  // The chosen command's work: set while the command line is parsed, run once the platform
  // has been chosen.
  std::function<void()> action;

  const char* key() const { return keyPath.c_str(); }
};

// Adds a command whose `work` runs after parsing. Every command has its help text.
CLI::App* AddCommand(CLI::App& parent, Session& session, const std::string& name,
                     const std::string& description, std::function<void()> work);
// Adds a group of commands (`key-sm2 sign`); it needs one of them.
CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description);

// --- command families -------------------------------------------------------------------
// Each family's source file registers itself with a static `RegisterFamily(...)`; `order`
// sorts the families in the help text.
using FamilyAdder = void (*)(CLI::App& app, Session& session);
struct CommandFamily {
  int order;
  FamilyAdder add;
};
bool RegisterFamily(int order, FamilyAdder add);
std::vector<CommandFamily> Families();

// --- secrets ----------------------------------------------------------------------------
// A secret given on the command line: the text itself, "-" for the next line of standard
// input (not echoed when it is a terminal), or "@FILE" for the first line of a file. Secrets
// are never printed.
std::string ReadSecret(const std::string& value, const std::string& what);
// Creates (or truncates) `path` readable by its owner only and writes `text` and a newline.
void WriteSecretFile(const std::string& path, const std::string& text);

// --- byte texts -------------------------------------------------------------------------
// Strict hex: pairs of digits in either case; spaces and colons between pairs are allowed.
Bytes ParseHex(const std::string& text, const std::string& what);
// Exactly `digits` hex digits, as the library's fixed-width texts (keys, coordinates).
std::string CheckHexText(const std::string& text, std::size_t digits, const std::string& what);
std::string ToHex(std::span<const std::uint8_t> bytes);
// 16 bytes a line: address, hex, and the printable characters.
std::string HexDump(std::span<const std::uint8_t> bytes, unsigned firstAddress);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// --- the demo ---------------------------------------------------------------------------
// A narrated session on an emulated key. Each family adds one step; a step narrates what it
// does, and every call or check that goes wrong marks the demo failed (the tour goes on).
class Demo {
 public:
  explicit Demo(Output& out) : out_(out) {}

  // The key path the steps use (set by the discovery step; empty until then).
  std::string keyPath;
  const char* key() const { return keyPath.c_str(); }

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
