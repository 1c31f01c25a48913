// SPDX-License-Identifier: BSD-2-Clause
#include "failure.h"

#include "quorbel_result_codes.h"

namespace quorbel::cli {

// The full message is built for the base class, while code and purpose are also kept apart for
// callers that report them separately.
CallFailure::CallFailure(int code, const std::string& doing)
    : Failure(kExitFailed, "call", doing + " failed: " + DescribeResult(code)),
      code_(code),
      doing_(doing) {}

// Any value but 0 throws, positive ones too.
void Check(int rc, const std::string& doing) {
  if (rc != 0) throw CallFailure(rc, doing);
}

namespace {

struct ResultEntry {
  int value;
  const char* name;
  const char* hint;
};

// Turns each table row into one initialiser; #name makes the code's identifier its printed text.
#define QUORBEL_TOOL_RC_ENTRY_(name, value, hint) {value, #name, hint},
constexpr ResultEntry kResults[] = {QUORBEL_RESULT_CODES(QUORBEL_TOOL_RC_ENTRY_)};
#undef QUORBEL_TOOL_RC_ENTRY_

// Returns the first row with that value, or null, which each caller handles.
const ResultEntry* Find(int code) {
  for (const ResultEntry& entry : kResults) {
    if (entry.value == code) return &entry;
  }
  return nullptr;
}

// Where the tool knows more than the code tells: the key answers a locked PIN as it answers a
// wrong one, so the tool names both; and it has a command that finds out why no key is found.
const char* ToolHint(int code) {
  switch (code) {
    case RC_PIN_REFUSED:
      return "refused: wrong PIN, or locked after too many wrong tries";
    case RC_NO_KEY:
      return "no key found: is the key plugged in and may this user open it? `quorbel doctor` "
             "says";
    default:
      return nullptr;
  }
}

}  // namespace

const char* ResultName(int code) {
  const ResultEntry* entry = Find(code);
  return entry ? entry->name : nullptr;
}

const char* ResultHint(int code) {
  if (const char* hint = ToolHint(code)) return hint;
  const ResultEntry* entry = Find(code);
  return entry ? entry->hint : nullptr;
}

std::string DescribeResult(int code) {
  const ResultEntry* entry = Find(code);
  if (entry == nullptr) return "unknown result " + std::to_string(code);
  return std::string(entry->name) + " (" + std::to_string(code) + "): " + ResultHint(code);
}

}  // namespace quorbel::cli
