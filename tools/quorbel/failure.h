// SPDX-License-Identifier: BSD-2-Clause
// How a run ends when it does not succeed: the exit statuses and the failures that carry them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quorbel::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed =
    1;                                // a library call failed, a verdict was negative, a demo check
inline constexpr int kExitUsage = 2;  // the command line or an input needs correcting

// Every failure the tool reports: its exit status, a kind for scripts and the message a person
// reads. A result code is carried when a library call gave one.
class Failure : public std::runtime_error {
 public:
  Failure(int status, std::string kind, const std::string& message)
      : std::runtime_error(message), status_(status), kind_(std::move(kind)) {}
  int status() const { return status_; }
  const std::string& kind() const { return kind_; }
  virtual std::optional<int> code() const { return std::nullopt; }
  virtual std::string doing() const { return {}; }

 private:
  int status_;
  std::string kind_;
};

// A library call that returned a result code other than 0.
class CallFailure : public Failure {
 public:
  CallFailure(int code, const std::string& doing);
  std::optional<int> code() const override { return code_; }
  std::string doing() const override { return doing_; }

 private:
  int code_;
  std::string doing_;
};

// Input the user has to correct (a bad hex text, a missing file).
class UsageFailure : public Failure {
 public:
  explicit UsageFailure(const std::string& message) : Failure(kExitUsage, "usage", message) {}
};

// The call worked but its answer is negative (the key rejected a signature).
class VerdictFailure : public Failure {
 public:
  explicit VerdictFailure(const std::string& message) : Failure(kExitFailed, "verdict", message) {}
};

// The demo ended with failed calls or checks (each was reported as it happened).
class DemoFailure : public Failure {
 public:
  explicit DemoFailure(const std::string& message) : Failure(kExitFailed, "demo", message) {}
};

// Throws CallFailure when `rc` is not 0; `doing` says what the call was for.
void Check(int rc, const std::string& doing);

// The result code's name and hint from the public table; null for a code not in it.
const char* ResultName(int code);
const char* ResultHint(int code);
// "RC_READ_REFUSED (-83): the key refused the read: is the read password right?"
std::string DescribeResult(int code);

}  // namespace quorbel::cli
