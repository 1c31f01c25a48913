// SPDX-License-Identifier: BSD-2-Clause
// The machine around the emulated keys: HID devices, drives, the registry's list of HID
// interfaces and the named locks, with a record of every operation and the means to make any
// of them fail. Its face to the emulated platform, and that face's types, are in
// machine_api.h.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"
#include "emulator/machine_api.h"

namespace quorbel::emu {

// The 36-byte INQUIRY answer of a key disk.
std::array<std::uint8_t, 36> KeyDiskInquiry();

inline constexpr std::uint16_t kKeyVendor = 0x3689;
inline constexpr std::uint16_t kKeyProduct = 0x3689;
// The factory key's FeatureReportByteLength: its capacity (245) carries every command.
inline constexpr std::uint16_t kFactoryFeatureReportLength = 250;

struct HidDeviceSpec {
  std::string path;  // empty: one in the platform's form is made up (/dev/hidrawN)
  std::uint16_t vendor = kKeyVendor;
  std::uint16_t product = kKeyProduct;
  std::uint16_t featureReportLength = kFactoryFeatureReportLength;
  int key = -1;  // the key behind it, or -1 for a device that is no key
};

struct DriveSpec {
  char letter = 'E';
  unsigned type = 2;  // removable
  std::uint32_t sectorsPerCluster = 1;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t freeClusters = 300;
  std::uint32_t totalClusters = 344;
  std::array<std::uint8_t, 36> inquiry = KeyDiskInquiry();
  int key = -1;  // the key behind the disk, or -1
};

class Machine : public MachineApi, public LockPlatform {
 public:
  static constexpr int kAlways = -1;

  struct Key {
    explicit Key(const KeyState& s) : state(s), firmware(state) {}
    KeyState state;
    Firmware firmware;
  };

  struct HidDevice {
    std::string name;
    HidDeviceSpec spec;
    bool present = true;
    bool exclusive = false;  // held open exclusively by another program
  };

  struct Drive {
    std::string designator;
    DriveSpec spec;
    bool present = true;
  };

  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- building the machine ---
  int AddKey(const KeyState& state = KeyState::Factory());
  // Returns the device's index (its name is "hid<index>").
  int AddHidDevice(HidDeviceSpec spec);
  // A factory key with its HID face; returns the key's index.
  int AddFactoryKey();
  void AddDrive(DriveSpec spec);
  // The registry key of the HID interface class, with its subkey names in registry order.
  void SetRegistry(std::vector<std::string> subkeys);
  // Plugs the key's devices out and in again: its disk faces follow its HID-only mode.
  void Replug(int key);

  Key& key(int index);
  HidDevice& hid(int index);
  Drive& drive(char letter);

  // --- faults and chosen answers ---
  // The next `times` operations `op` (on `device`, or any when empty) fail.
  void Fail(Op op, int times = 1, std::string device = {});
  void FailAlways(Op op, std::string device = {}) { Fail(op, kAlways, std::move(device)); }
  // As Fail, after `passing` such operations have gone through.
  void FailAfter(int passing, Op op, int times = 1, std::string device = {});
  // Command `code` sent to key `key` is answered with `answer` instead of by the firmware,
  // `times` times. Several choices for one code are used in the order given.
  void ChooseAnswer(int key, std::uint8_t code, Bytes answer, int times = kAlways);
  // The next `times` SCSI commands whose CDB byte 0 is `opcode` end with `status`.
  void ScsiStatusFor(std::uint8_t opcode, std::uint8_t status, int times = 1);
  // The next `times` SCSI commands whose CDB byte 0 is `opcode` deliver at most `bytes`.
  void ScsiShortData(std::uint8_t opcode, std::size_t bytes, int times = 1);
  void ClearFaults();

  // --- the record ---
  std::vector<TrafficEntry> Traffic() const;
  // Operations `op` (on `device`, or any when empty), failed ones included.
  std::size_t Count(Op op, std::string_view device = {}) const;
  void ClearTraffic();
  // Requests (the bytes after the slot or report ID, from the command code) that reached key
  // `key`'s firmware, in order.
  std::vector<Bytes> Commands(int key) const;

  // --- MachineApi ---
  MachineId OpenDevice(const std::string& path) override;
  void CloseDevice(MachineId device) override;
  bool HidAttributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool HidFeatureReportLength(MachineId device, std::uint16_t* length) override;
  bool HidSetFeature(MachineId device, const Bytes& report) override;
  bool HidGetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                     Bytes* report) override;
  bool BindHid() override;
  MachineId OpenHidInterfaceSet() override;
  bool HidInterfacePath(MachineId set, std::uint32_t member, std::string* path) override;
  void CloseHidInterfaceSet(MachineId set) override;
  bool OpenHidClassRegistryKey() override;
  bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                              std::string* name) override;
  void CloseHidClassRegistryKey() override;
  bool ScsiPassThrough(MachineId device, const ScsiRequest& request, ScsiReply* reply) override;
  std::vector<std::string> LogicalDriveStrings() override;
  unsigned GetDriveType(const std::string& designator) override;
  unsigned SetErrorMode(unsigned mode) override;
  bool GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) override;
  std::int64_t CalendarTimeSeconds() override;

  // --- LockPlatform ---
  LockHandle CreateNamedLock(const char* name) override;
  // Always true: these locks serve tests in one process, which read a failed wait from the
  // record.
  bool WaitNamedLock(LockHandle lock) override;
  void ReleaseNamedLock(LockHandle lock) override;
  void CloseNamedLock(LockHandle lock) override;

 private:
  class Operation;  // machine_operation.h

  struct OpenedDevice {
    int hid = -1;    // index into hids_, or
    char drive = 0;  // the drive letter
  };
  struct Fault {
    Op op;
    std::string device;
    int remaining;
    int passing = 0;
  };
  struct Choice {
    int key;
    std::uint8_t code;
    Bytes answer;
    int remaining;
  };
  struct ScsiQuirk {
    std::uint8_t opcode;
    std::optional<std::uint8_t> status;
    std::optional<std::size_t> limit;
    int remaining;
  };
  struct NamedLock {
    bool held = false;
  };

  // Whether the fault plan lets operation `op` on `device` through; consumes what it uses.
  bool Allowed(Op op, const std::string& device);
  // Hands the request to key `key`'s firmware, or to a chosen answer for its code.
  void Deliver(int key, std::span<const std::uint8_t> request);
  // What the key delivers to the next read, made exactly `length` long.
  Bytes Answer(int key, std::size_t length);
  // The SCSI quirks' say on a reply to `opcode`.
  void ApplyQuirks(std::uint8_t opcode, ScsiReply* reply);
  std::string DeviceName(MachineId device) const;
  const OpenedDevice* Find(MachineId device) const;
  // The present drive `designator` names, or null.
  Drive* FindDrive(const std::string& designator);

  mutable std::mutex mutex_;
  std::condition_variable lockReleased_;
  std::deque<Key> keys_;
  std::vector<HidDevice> hids_;
  std::map<char, Drive> drives_;
  std::optional<std::vector<std::string>> registry_;
  std::map<MachineId, OpenedDevice> open_;
  std::map<MachineId, std::vector<std::string>> sets_;
  std::map<std::string, NamedLock> locks_;
  std::map<MachineId, std::string> lockHandles_;  // handle → the lock's name
  std::vector<Fault> faults_;
  std::vector<Choice> choices_;
  std::vector<ScsiQuirk> quirks_;
  std::vector<TrafficEntry> traffic_;
  std::map<int, std::vector<Bytes>> commands_;
  unsigned errorMode_ = 0;
  MachineId nextId_ = 1;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace quorbel::emu
