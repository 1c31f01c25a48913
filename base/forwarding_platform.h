// SPDX-License-Identifier: BSD-2-Clause
// A platform that hands every operation to another: the base of the platforms that change
// a few operations of one below them (the diagnostic log, the suites' wrappers), so that each
// overrides only what it changes.
#pragma once

#include <string>

#include "base/platform.h"

namespace quorbel {

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform* inner = nullptr) : inner_(inner) {}

  DeviceHandle OpenDevice(const char* path) override { return inner().OpenDevice(path); }
  void CloseDevice(DeviceHandle device) override { inner().CloseDevice(device); }

  bool HidAttributes(DeviceHandle device, std::uint16_t* vendor, std::uint16_t* product) override {
    return inner().HidAttributes(device, vendor, product);
  }
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override {
    return inner().HidFeatureReportLength(device, length);
  }
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override {
    return inner().HidSetFeature(device, report, length);
  }
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override {
    return inner().HidGetFeature(device, report, length);
  }
  bool BindHid() override { return inner().BindHid(); }
  InterfaceSet OpenHidInterfaceSet() override { return inner().OpenHidInterfaceSet(); }
  bool HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) override {
    return inner().HidInterfacePath(set, member, path);
  }
  void CloseHidInterfaceSet(InterfaceSet set) override { inner().CloseHidInterfaceSet(set); }
  bool OpenHidClassRegistryKey() override { return inner().OpenHidClassRegistryKey(); }
  bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                              std::string* name) override {
    return inner().HidClassRegistrySubkey(index, capacity, name);
  }
  void CloseHidClassRegistryKey() override { inner().CloseHidClassRegistryKey(); }

  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override {
    return inner().ScsiPassThrough(device, record);
  }
  void* AllocateTransferBuffer(std::size_t length) override {
    return inner().AllocateTransferBuffer(length);
  }
  void FreeTransferBuffer(void* buffer) override { inner().FreeTransferBuffer(buffer); }
  std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) override {
    return inner().LogicalDriveStrings(buffer, size);
  }
  unsigned GetDriveType(const char* designator) override {
    return inner().GetDriveType(designator);
  }
  unsigned SetErrorMode(unsigned mode) override { return inner().SetErrorMode(mode); }
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override {
    return inner().GetDiskGeometry(designator, geometry);
  }

  LockHandle CreateNamedLock(const char* name) override { return inner().CreateNamedLock(name); }
  bool WaitNamedLock(LockHandle lock) override { return inner().WaitNamedLock(lock); }
  void ReleaseNamedLock(LockHandle lock) override { inner().ReleaseNamedLock(lock); }
  void CloseNamedLock(LockHandle lock) override { inner().CloseNamedLock(lock); }

  std::int64_t CalendarTimeSeconds() override { return inner().CalendarTimeSeconds(); }

 protected:
  // The platform below; a derived platform may choose it per call.
  virtual Platform& inner() { return *inner_; }

 private:
  Platform* inner_;
};

}  // namespace quorbel
