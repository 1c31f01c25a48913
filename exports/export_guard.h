// SPDX-License-Identifier: BSD-2-Clause
// What every export does at its boundary: nothing unwinds into the caller, whose frames may
// be C, C# or Python, and a null pointer is refused before any work starts.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/diagnostic_log.h"
#include "quorbel_result_codes.h"

namespace quorbel {

// What an export with nothing to put right on a failure does.
struct NothingToClear {
  void operator()() const {}
};

// Runs `work` and returns its code. Anything thrown below (an allocation failing, in practice)
// becomes `failureCode`, after `onFailure` has put the outputs into the state the export
// promises for a failed call; the locks and devices are released by their owners on the way.
// `name`, the export's own (the caller's, by default), names it in the diagnostic log.
template <typename Work, typename OnFailure = NothingToClear>
int GuardExport(int failureCode, Work&& work, OnFailure&& onFailure = {},
                const char* name = __builtin_FUNCTION()) noexcept {
  ExportScope scope(name);
  try {
    return work();
  } catch (...) {
    onFailure();
    return failureCode;
  }
}

// The exports that reach a key, and the host SM2 exports, each with its family's code.
template <typename Work, typename OnFailure = NothingToClear>
int GuardKeyExport(Work&& work, OnFailure&& onFailure = {},
                   const char* name = __builtin_FUNCTION()) noexcept {
  return GuardExport(RC_NO_MEMORY, work, onFailure, name);
}
template <typename Work, typename OnFailure = NothingToClear>
int GuardSm2Export(Work&& work, OnFailure&& onFailure = {},
                   const char* name = __builtin_FUNCTION()) noexcept {
  return GuardExport(RC_SM2_ALLOC, work, onFailure, name);
}

// For the exports that return no code: a failure does nothing more.
template <typename Work>
void GuardVoidExport(Work&& work, const char* name = __builtin_FUNCTION()) noexcept {
  ExportScope scope(name);
  try {
    work();
  } catch (...) {
  }
}

template <typename... Pointers>
constexpr bool AnyNull(const Pointers*... pointers) {
  return ((pointers == nullptr) || ...);
}

// The clearing an export promises on every failure, for the failures that came before it.
inline void ClearBytes(void* buffer, std::size_t bytes) {
  std::memset(buffer, 0, bytes);
}

}  // namespace quorbel
