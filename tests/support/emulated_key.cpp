// SPDX-License-Identifier: BSD-2-Clause
#include "support/emulated_key.h"

#include "access/hid_binding_testing.h"

namespace quorbel::test {

EmulatedKey::EmulatedKey() : platform_(machine_) {
  machine_.AddFactoryKey();
  platform_.KeepScsiCalls(true);
  ResetHidBindingForTesting();
  previous_ = SetPlatformOverride(&platform_);
}

EmulatedKey::~EmulatedKey() {
  SetPlatformOverride(previous_);
  ResetHidBindingForTesting();
}

void EmulatedKey::AddKeyDisk(char letter, int key) {
  emu::DriveSpec spec;
  spec.letter = letter;
  spec.key = key;
  machine_.AddDrive(spec);
}

int EmulatedKey::AddKey(emu::HidDeviceSpec spec) {
  const int key = machine_.AddKey();
  spec.key = key;
  machine_.AddHidDevice(spec);
  return key;
}

std::string EmulatedKey::HidPath(int device) {
  return machine_.hid(device).spec.path;
}

std::vector<emu::TrafficEntry> EmulatedKey::Ops(emu::Op op, const std::string& device) const {
  std::vector<emu::TrafficEntry> out;
  for (const emu::TrafficEntry& e : machine_.Traffic()) {
    if (e.op == op && (device.empty() || e.device == device)) out.push_back(e);
  }
  return out;
}

int EmulatedKey::Holds(const std::string& name) const {
  // Each hold runs create, wait, release, close; holds do not overlap within one test.
  constexpr emu::Op kHold[] = {emu::Op::kLockCreate, emu::Op::kLockWait, emu::Op::kLockRelease,
                               emu::Op::kLockClose};
  std::size_t step = 0;
  int holds = 0;
  for (const emu::TrafficEntry& e : machine_.Traffic()) {
    const bool lockOp = e.op == emu::Op::kLockCreate || e.op == emu::Op::kLockWait ||
                        e.op == emu::Op::kLockRelease || e.op == emu::Op::kLockClose;
    if (!lockOp || e.device != name) continue;
    if (e.op != kHold[step] || !e.ok) return -1;
    step = (step + 1) % std::size(kHold);
    if (step == 0) ++holds;
  }
  return step == 0 ? holds : -1;
}

std::size_t EmulatedKey::LockUses() const {
  return machine_.Count(emu::Op::kLockWait) + machine_.Count(emu::Op::kLockRelease) +
         machine_.Count(emu::Op::kLockClose);
}

long EmulatedKey::OpenDevices() const {
  long open = 0;
  for (const emu::TrafficEntry& e : machine_.Traffic()) {
    if (e.op == emu::Op::kOpen && e.ok) ++open;
    if (e.op == emu::Op::kClose) --open;
  }
  return open;
}

std::vector<emu::Bytes> EmulatedKey::SentReports(const std::string& device) const {
  std::vector<emu::Bytes> out;
  for (const emu::TrafficEntry& e : Ops(emu::Op::kSetFeature, device)) out.push_back(e.toDevice);
  return out;
}

}  // namespace quorbel::test
