// SPDX-License-Identifier: BSD-2-Clause
// The opening that every operation of the machine shares, written once: it takes the
// machine's lock, names the device, asks the fault plan, and when the operation ends writes
// its entry in the record. An operation goes on while ok(); Require adds its own conditions.
#pragma once

#include <mutex>
#include <string>

#include "emulator/machine.h"

namespace quorbel::emu {

class Machine::Operation {
 public:
  // Takes the lock only; Begin names what the operation is on.
  Operation(Machine& machine, Op op);
  // An operation on an opened device.
  Operation(Machine& machine, Op op, MachineId device);
  // An operation on a named thing: a drive, a lock, or "" for the machine itself.
  Operation(Machine& machine, Op op, std::string device);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Names the device; `consult` false leaves the fault plan out of it.
  void Begin(std::string device, bool consult = true);

  bool ok() const { return entry_.ok; }
  bool Require(bool condition) {
    entry_.ok = entry_.ok && condition;
    return entry_.ok;
  }
  TrafficEntry& entry() { return entry_; }
  // The opened device as a present HID device or a present drive, else null.
  HidDevice* hid() const;
  Drive* drive() const;
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  Machine& machine_;
  std::unique_lock<std::mutex> lock_;
  const OpenedDevice* device_ = nullptr;
  TrafficEntry entry_;
};

}  // namespace quorbel::emu
