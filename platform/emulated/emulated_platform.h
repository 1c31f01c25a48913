// SPDX-License-Identifier: BSD-2-Clause
// The platform interface over the emulator's machine, in process or through the daemon's
// client: every device operation becomes one machine operation, so the machine's traffic record
// shows exactly what the library handed to the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform.h"
#include "emulator/machine.h"

namespace quorbel {

class EmulatedPlatform : public Platform {
 public:
  // A pass-through record as the library handed it over, with the data it pointed to (data-out
  // phases) and the outcome.
  struct ScsiCall {
    ScsiPassThroughRecord record;  // as handed over, before the device answered
    emu::Bytes dataOut;
    bool ok = false;
    std::uint8_t scsiStatus = 0;
  };

  // An in-process machine with its own named locks.
  explicit EmulatedPlatform(emu::Machine& machine);
  // A machine with the named locks of `locks`, never null (libquorbel-emu takes the operating
  // system's, so that every process on the machine shares them).
  EmulatedPlatform(emu::MachineApi& machine, LockPlatform* locks);

  // Pass-through records are kept only when asked (tests do); an application on the emulator
  // runs for long and must not grow with its traffic.
  void KeepScsiCalls(bool keep);
  std::vector<ScsiCall> ScsiCalls() const;
  // Transfer buffers handed out and not freed yet.
  std::size_t OutstandingTransferBuffers() const;

  DeviceHandle OpenDevice(const char* path) override;
  void CloseDevice(DeviceHandle device) override;
  bool HidAttributes(DeviceHandle device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override;
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override;
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override;
  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override;
  void* AllocateTransferBuffer(std::size_t length) override;
  void FreeTransferBuffer(void* buffer) override;

  bool BindHid() override;
  InterfaceSet OpenHidInterfaceSet() override;
  bool HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) override;
  void CloseHidInterfaceSet(InterfaceSet set) override;

  bool OpenHidClassRegistryKey() override;
  bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                              std::string* name) override;
  void CloseHidClassRegistryKey() override;

  std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) override;
  unsigned GetDriveType(const char* designator) override;
  unsigned SetErrorMode(unsigned mode) override;
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override;

  LockHandle CreateNamedLock(const char* name) override;
  bool WaitNamedLock(LockHandle lock) override;
  void ReleaseNamedLock(LockHandle lock) override;
  void CloseNamedLock(LockHandle lock) override;

  std::int64_t CalendarTimeSeconds() override;

 private:
  emu::MachineApi& machine_;
  LockPlatform& locks_;
  bool keepScsiCalls_ = false;
  std::vector<ScsiCall> scsiCalls_;
  mutable std::mutex mutex_;  // guards the record and the buffers
  std::map<void*, std::size_t> buffers_;
};

}  // namespace quorbel
