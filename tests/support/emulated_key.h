// SPDX-License-Identifier: BSD-2-Clause
// A test fixture for everything that talks to a key: an emulated machine with one factory key
// behind a HID device, installed as the process's platform for the length of each test.
//
//   class MyTest : public quorbel::test::EmulatedKeyTest {};
//
//   TEST_F(MyTest, Something) {
//     AddKeyDisk();                                  // the same key as a key disk at E:
//     machine().ChooseAnswer(0, 0x20, {0x01});       // key 0 answers command 0x20 with status 1
//     machine().Fail(emu::Op::kGetFeature);          // the next feature report read fails
//     EXPECT_EQ(GetID(&a, &b, ""), RC_RECEIVE_FAILED);
//     EXPECT_EQ(Commands(), (std::vector<emu::Bytes>{...}));  // what reached the firmware
//     EXPECT_TRUE(LockTakenAndReleased());
//   }
//
// The machine's traffic record (machine().Traffic(), Ops(op)) shows every device operation:
// device ("hid0", "E:"), operation, outcome and the bytes handed over and back. The emulated
// platform (platform().ScsiCalls()) keeps every SCSI pass-through record as it was handed over.
// Each test starts with an unbound HID binding, as a fresh process does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"

namespace quorbel::test {

namespace emu = quorbel::emu;

inline constexpr char kKeyDiskPath[] = "\\\\.\\E:";

// The machine and its platform, installed while the object lives; a test that needs a fresh
// machine for each of several runs makes one per run.
class EmulatedKey {
 public:
  EmulatedKey();
  ~EmulatedKey();
  EmulatedKey(const EmulatedKey&) = delete;
  EmulatedKey& operator=(const EmulatedKey&) = delete;

  emu::Machine& machine() { return machine_; }
  const emu::Machine& machine() const { return machine_; }
  EmulatedPlatform& platform() { return platform_; }
  // The state of key `key` (0 is the factory key the fixture made).
  emu::KeyState& state(int key = 0) { return machine_.key(key).state; }

  // Key `key` also presents its disk at `letter`.
  void AddKeyDisk(char letter = 'E', int key = 0);
  // Another key with its own HID device; returns the key's index.
  int AddKey(emu::HidDeviceSpec spec = {});
  // The device path of HID device `device`, as FindPort writes it.
  std::string HidPath(int device = 0);

  // The recorded operations `op` (on `device`, or all when empty).
  std::vector<emu::TrafficEntry> Ops(emu::Op op, const std::string& device = {}) const;
  // The requests that reached key `key`'s firmware, from the command code on.
  std::vector<emu::Bytes> Commands(int key = 0) const { return machine_.Commands(key); }
  // The holds of lock `name` in the record, or -1 when its operations are not a sequence of
  // whole holds (created, waited on, released and closed, in that order, each succeeding).
  int Holds(const std::string& name) const;
  // Whether the lock `name` was held at least once, in whole holds only.
  bool LockTakenAndReleased(const std::string& name = "hxvbrqa_lk") const {
    return Holds(name) > 0;
  }
  // Lock operations other than a (failed) create: none happen when no lock could be made.
  std::size_t LockUses() const;
  // Devices opened and not closed again.
  long OpenDevices() const;
  // The feature reports sent to HID device `device`, each whole.
  std::vector<emu::Bytes> SentReports(const std::string& device = "hid0") const;

 private:
  emu::Machine machine_;
  EmulatedPlatform platform_;
  Platform* previous_;
};

class EmulatedKeyTest : public testing::Test, public EmulatedKey {};

}  // namespace quorbel::test
