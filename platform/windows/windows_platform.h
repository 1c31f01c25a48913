// SPDX-License-Identifier: BSD-2-Clause
// The Windows platform: HID keys through hid.dll and SetupApi.dll (bound at run time, by full
// path from the system directory), key disks through the logical drive list and SCSI
// pass-through, the named locks as named semaphores that every process of the session shares.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The interface names the operation after the system call; the ANSI/wide macro would rename it.
#undef GetDriveType

#include <atomic>
#include <map>
#include <mutex>

#include "base/platform.h"

namespace quorbel {

class WindowsPlatform : public Platform {
 public:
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

  // The entry points of hid.dll and SetupApi.dll, once bound.
  struct HidEntryPoints;

 private:
  const HidEntryPoints* Hid() const { return hid_.load(std::memory_order_acquire); }

  // Written once by BindHid (the access layer serialises the first binding), only read after.
  std::atomic<const HidEntryPoints*> hid_{nullptr};
  // Moveable global memory handed out for data-in phases, by locked address.
  std::mutex buffersMutex_;
  std::map<void*, HGLOBAL> buffers_;
};

}  // namespace quorbel
