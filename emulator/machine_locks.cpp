// SPDX-License-Identifier: BSD-2-Clause
// The machine's named locks of count 1: a lock is held or not, and a waiter sleeps on the
// machine's condition variable until it is released.
#include "emulator/machine_operation.h"

namespace quorbel::emu {

namespace {

// Names the lock behind `handle` in `op`; a handle the machine never gave fails without
// asking the fault plan.
template <typename Operation>
const std::string* BeginOnLock(Operation& op, const std::map<MachineId, std::string>& handles,
                               LockHandle handle) {
  auto it = handles.find(handle);
  const std::string* name = it == handles.end() ? nullptr : &it->second;
  op.Begin(name ? *name : std::string(), name != nullptr);
  op.Require(name != nullptr);
  return name;
}

}  // namespace

LockHandle Machine::CreateNamedLock(const char* text) {
  if (!text) return kNoLock;
  Operation op(*this, Op::kLockCreate, std::string(text));
  if (!op.ok()) return kNoLock;
  locks_.try_emplace(text);
  const MachineId id = nextId_++;
  lockHandles_[id] = text;
  return id;
}

bool Machine::WaitNamedLock(LockHandle handle) {
  Operation op(*this, Op::kLockWait);
  const std::string* name = BeginOnLock(op, lockHandles_, handle);
  if (!op.ok()) return true;  // a failed wait is recorded, not reported
  lockReleased_.wait(op.lock(), [&] { return !locks_[*name].held; });
  locks_[*name].held = true;
  return true;
}

void Machine::ReleaseNamedLock(LockHandle handle) {
  Operation op(*this, Op::kLockRelease);
  const std::string* name = BeginOnLock(op, lockHandles_, handle);
  // A semaphore of count 1 cannot be released past its maximum.
  if (!op.ok() || !op.Require(locks_[*name].held)) return;
  locks_[*name].held = false;
  lockReleased_.notify_all();
}

void Machine::CloseNamedLock(LockHandle handle) {
  Operation op(*this, Op::kLockClose);
  const std::string* name = BeginOnLock(op, lockHandles_, handle);
  if (name) lockHandles_.erase(handle);
}

}  // namespace quorbel::emu
