// The call frame of every export that reaches a key: a named, system-wide lock of count 1,
// created or opened by name, waited on without a time-out, released and closed on every path.
#pragma once

#include <utility>

#include "access/platform.h"

namespace quorbel {

// Serialises the key work of every process that uses the library.
inline constexpr char kKeySemaphoreName[] = "hxvbrqa_lk";
// Held instead by the on-key SM2 string forms.
inline constexpr char kStringSemaphoreName[] = "ex_sim";

// Holds a named lock for its lifetime. The results of the lock requests are not examined: a
// lock that cannot be made is not waited on, and the work goes on.
class KeyHold {
 public:
  explicit KeyHold(const char* name = kKeySemaphoreName);
  ~KeyHold();
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

 private:
  Platform& platform_;
  LockHandle lock_;
};

// Runs `work` under the named lock and returns its result; the lock is released and closed
// before the result leaves, early returns and exceptions included.
template <typename Work>
auto WithKeyHold(const char* name, Work&& work) {
  KeyHold hold(name);
  return std::forward<Work>(work)();
}

template <typename Work>
auto WithKeyHold(Work&& work) {
  return WithKeyHold(kKeySemaphoreName, std::forward<Work>(work));
}

}  // namespace quorbel
