// SPDX-License-Identifier: BSD-2-Clause
// The Linux platform: HID keys through hidraw, key disks through sysfs and SG_IO, the named
// locks as flock on shared files.
//
// Drive designators: the SCSI disks sda to sdx carry the designators C: to Z:, one letter per
// disk name (sda is C:, sdb is D:, ..., sdx is Z:), so a designator names the same disk for as
// long as the kernel keeps its name, whatever other disks come and go. A: and B: name no disk;
// disks from sdy on have no designator. "\\.\E:" opens the disk's SCSI generic node /dev/sgN;
// no other Windows device-namespace path opens anything.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace quorbel {

// "sdc" for "E:", "E:\" or "e:"; nullopt for anything else.
std::optional<std::string> DiskNameForDrive(std::string_view designator);
// 'E' for "sdc"; nullopt for a name outside sda to sdx.
std::optional<char> DriveLetterForDisk(std::string_view diskName);

class LinuxPlatform : public Platform {
 public:
  // `sysRoot` and `devRoot` let tests point the walks at a fake tree.
  explicit LinuxPlatform(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                         std::string lockDir = "/dev/shm");

  DeviceHandle OpenDevice(const char* path) override;
  void CloseDevice(DeviceHandle device) override;
  bool HidAttributes(DeviceHandle device, std::uint16_t* vendor, std::uint16_t* product) override;
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override;
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override;
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override;
  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override;
  void* AllocateTransferBuffer(std::size_t length) override;
  void FreeTransferBuffer(void* buffer) override;

  InterfaceSet OpenHidInterfaceSet() override;
  bool HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) override;
  void CloseHidInterfaceSet(InterfaceSet set) override;

  std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) override;
  unsigned GetDriveType(const char* designator) override;
  unsigned SetErrorMode(unsigned mode) override;
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override;

  LockHandle CreateNamedLock(const char* name) override;
  bool WaitNamedLock(LockHandle lock) override;
  void ReleaseNamedLock(LockHandle lock) override;
  void CloseNamedLock(LockHandle lock) override;

  std::int64_t CalendarTimeSeconds() override;

  // The SCSI generic node behind a drive designator ("/dev/sg2"), as OpenDevice opens it for
  // "\\.\E:"; empty when the drive has none.
  std::string DriveGenericNode(std::string_view designator) const;

 private:
  std::string DiskSysPath(const std::string& diskName) const;

  std::string sysRoot_;
  std::string devRoot_;
  std::string lockDir_;
  // There are no critical-error dialogs to switch off; the mode is only kept for the caller.
  std::atomic<unsigned> errorMode_{0};
};

}  // namespace quorbel
