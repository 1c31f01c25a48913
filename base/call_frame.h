// SPDX-License-Identifier: BSD-2-Clause
// The call frame of every export that reaches a key: a named, system-wide lock of count 1,
// created or opened by name, waited on without a time-out, released and closed on every path.
#pragma once

#include <type_traits>
#include <utility>

#include "base/platform.h"
#include "quorbel_result_codes.h"

namespace quorbel {

// Serialises the key work of every process that uses the library.
inline constexpr char kKeySemaphoreName[] = "hxvbrqa_lk";
// Held by the on-key SM2 string forms around their pieces, each of which also holds the
// key lock.
inline constexpr char kStringSemaphoreName[] = "ex_sim";

// Holds a named lock for its lifetime. A lock that cannot be made or waited on is not held
// (held() is false): the work must not go on, since other processes' key calls would mix
// with it.
class KeyHold {
 public:
  explicit KeyHold(const char* name = kKeySemaphoreName);
  ~KeyHold();
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

  bool held() const { return held_; }

 private:
  Platform& platform_;
  LockHandle lock_;
  bool held_ = false;
};

// Runs `work` under the named lock and returns its result code, or RC_LOCK_FAILED without
// running it when the lock cannot be had; the lock is released and closed before the result
// leaves, early returns and exceptions included.
template <typename Work>
int WithKeyHold(const char* name, Work&& work) {
  static_assert(std::is_convertible_v<std::invoke_result_t<Work>, int>,
                "the work under the key lock gives a result code");
  KeyHold hold(name);
  if (!hold.held()) return RC_LOCK_FAILED;
  return std::forward<Work>(work)();
}

template <typename Work>
int WithKeyHold(Work&& work) {
  return WithKeyHold(kKeySemaphoreName, std::forward<Work>(work));
}

}  // namespace quorbel
