#include "support/emulated_key.h"

#include "access/hid_binding_testing.h"

namespace quorbel::test {

EmulatedKeyTest::EmulatedKeyTest() : platform_(machine_) {
  machine_.AddFactoryKey();
  platform_.KeepScsiCalls(true);
  ResetHidBindingForTesting();
  previous_ = SetPlatformOverride(&platform_);
}

EmulatedKeyTest::~EmulatedKeyTest() {
  SetPlatformOverride(previous_);
  ResetHidBindingForTesting();
}

void EmulatedKeyTest::AddKeyDisk(char letter, int key) {
  emu::DriveSpec spec;
  spec.letter = letter;
  spec.key = key;
  machine_.AddDrive(spec);
}

int EmulatedKeyTest::AddKey(emu::HidDeviceSpec spec) {
  const int key = machine_.AddKey();
  spec.key = key;
  machine_.AddHidDevice(spec);
  return key;
}

std::string EmulatedKeyTest::HidPath(int device) {
  return machine_.hid(device).spec.path;
}

std::vector<emu::TrafficEntry> EmulatedKeyTest::Ops(emu::Op op, const std::string& device) const {
  std::vector<emu::TrafficEntry> out;
  for (const emu::TrafficEntry& e : machine_.Traffic()) {
    if (e.op == op && (device.empty() || e.device == device)) out.push_back(e);
  }
  return out;
}

bool EmulatedKeyTest::LockTakenAndReleased(const std::string& name) const {
  // Each hold runs create, wait, release, close; holds do not overlap within one test.
  constexpr emu::Op kHold[] = {emu::Op::kLockCreate, emu::Op::kLockWait, emu::Op::kLockRelease,
                               emu::Op::kLockClose};
  std::size_t step = 0;
  int holds = 0;
  for (const emu::TrafficEntry& e : machine_.Traffic()) {
    const bool lockOp = e.op == emu::Op::kLockCreate || e.op == emu::Op::kLockWait ||
                        e.op == emu::Op::kLockRelease || e.op == emu::Op::kLockClose;
    if (!lockOp || e.device != name) continue;
    if (e.op != kHold[step] || !e.ok) return false;
    step = (step + 1) % std::size(kHold);
    if (step == 0) ++holds;
  }
  return step == 0 && holds > 0;
}

std::vector<emu::Bytes> EmulatedKeyTest::SentReports(const std::string& device) const {
  std::vector<emu::Bytes> out;
  for (const emu::TrafficEntry& e : Ops(emu::Op::kSetFeature, device)) out.push_back(e.toDevice);
  return out;
}

}  // namespace quorbel::test
