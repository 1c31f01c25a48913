// SPDX-License-Identifier: BSD-2-Clause
// The opt-in diagnostic log, for finding out why a call failed on a user's machine: with
// QUORBEL_DEBUG=1 (standard error) or QUORBEL_DEBUG=<file> (appended to), every platform
// operation that fails is recorded with the system's error and the export that made it.
// A record holds names and numbers only: never a report, a password, a PIN or a key byte.
#pragma once

#include "base/platform.h"

namespace quorbel {

// Names the export running on this thread in the records, for the scope's lifetime.
class ExportScope {
 public:
  explicit ExportScope(const char* name) noexcept;
  ~ExportScope();
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;

 private:
  const char* previous_;
};

// Whether QUORBEL_DEBUG asks for the log (read once per process).
bool DiagnosticLogOn();

// The platform that records the failures of the one below it (UnloggedPlatform()).
Platform& LoggingPlatform();
// The current platform without the log: the override, or the default.
Platform& UnloggedPlatform();

// Internal hook for tests (not exported): reads QUORBEL_DEBUG again.
void ReloadDiagnosticLogForTesting();

}  // namespace quorbel
