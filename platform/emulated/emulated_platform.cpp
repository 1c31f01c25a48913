// SPDX-License-Identifier: BSD-2-Clause
#include "platform/emulated/emulated_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorbel {

EmulatedPlatform::EmulatedPlatform(emu::Machine& machine) : machine_(machine), locks_(machine) {}

EmulatedPlatform::EmulatedPlatform(emu::MachineApi& machine, LockPlatform* locks)
    : machine_(machine), locks_(*locks) {}

void EmulatedPlatform::KeepScsiCalls(bool keep) {
  std::lock_guard lock(mutex_);
  keepScsiCalls_ = keep;
  if (!keep) scsiCalls_.clear();
}

std::vector<EmulatedPlatform::ScsiCall> EmulatedPlatform::ScsiCalls() const {
  std::lock_guard lock(mutex_);
  return scsiCalls_;
}

std::size_t EmulatedPlatform::OutstandingTransferBuffers() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

DeviceHandle EmulatedPlatform::OpenDevice(const char* path) {
  return path ? machine_.OpenDevice(path) : kNoDevice;
}

void EmulatedPlatform::CloseDevice(DeviceHandle device) {
  machine_.CloseDevice(device);
}

bool EmulatedPlatform::HidAttributes(DeviceHandle device, std::uint16_t* vendor,
                                     std::uint16_t* product) {
  return machine_.HidAttributes(device, vendor, product);
}

bool EmulatedPlatform::HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) {
  return machine_.HidFeatureReportLength(device, length);
}

bool EmulatedPlatform::HidSetFeature(DeviceHandle device, const std::uint8_t* report,
                                     std::size_t length) {
  if (!report || length == 0) return false;
  return machine_.HidSetFeature(device, emu::Bytes(report, report + length));
}

bool EmulatedPlatform::HidGetFeature(DeviceHandle device, std::uint8_t* report,
                                     std::size_t length) {
  if (!report || length == 0) return false;
  emu::Bytes answer;
  if (!machine_.HidGetFeature(device, report[0], length, &answer)) return false;
  // Never more than the caller's buffer, whatever the other side sent.
  std::memcpy(report, answer.data(), std::min(answer.size(), length));
  return true;
}

bool EmulatedPlatform::ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) {
  if (!record) return false;
  ScsiPassThroughDirect& sptd = record->sptd;
  ScsiCall call{*record, {}, false, 0};
  emu::ScsiRequest request;
  request.cdb.assign(sptd.Cdb, sptd.Cdb + std::min<std::size_t>(sptd.CdbLength, sizeof sptd.Cdb));
  request.dataIn = sptd.DataIn;
  request.length = sptd.DataTransferLength;
  bool ok = sptd.DataTransferLength == 0 || sptd.DataBuffer != nullptr;
  if (ok && sptd.DataIn == kScsiDataOut && sptd.DataTransferLength > 0) {
    const auto* data = static_cast<const std::uint8_t*>(sptd.DataBuffer);
    request.dataOut.assign(data, data + sptd.DataTransferLength);
    call.dataOut = request.dataOut;
  }
  emu::ScsiReply reply;
  ok = ok && machine_.ScsiPassThrough(device, request, &reply);
  if (ok) {
    sptd.ScsiStatus = reply.status;
    if (sptd.DataIn == kScsiDataIn && sptd.DataTransferLength > 0) {
      std::memcpy(sptd.DataBuffer, reply.dataIn.data(),
                  std::min<std::size_t>(reply.dataIn.size(), sptd.DataTransferLength));
    }
  }
  call.ok = ok;
  call.scsiStatus = ok ? reply.status : 0;
  std::lock_guard lock(mutex_);
  if (keepScsiCalls_) scsiCalls_.push_back(std::move(call));
  return ok;
}

void* EmulatedPlatform::AllocateTransferBuffer(std::size_t length) {
  void* buffer = std::calloc(std::max<std::size_t>(length, 1), 1);
  if (buffer) {
    std::lock_guard lock(mutex_);
    buffers_[buffer] = length;
  }
  return buffer;
}

void EmulatedPlatform::FreeTransferBuffer(void* buffer) {
  if (!buffer) return;
  {
    std::lock_guard lock(mutex_);
    buffers_.erase(buffer);
  }
  std::free(buffer);
}

bool EmulatedPlatform::BindHid() {
  return machine_.BindHid();
}

InterfaceSet EmulatedPlatform::OpenHidInterfaceSet() {
  return machine_.OpenHidInterfaceSet();
}

bool EmulatedPlatform::HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) {
  return machine_.HidInterfacePath(set, member, path);
}

void EmulatedPlatform::CloseHidInterfaceSet(InterfaceSet set) {
  machine_.CloseHidInterfaceSet(set);
}

bool EmulatedPlatform::OpenHidClassRegistryKey() {
  return machine_.OpenHidClassRegistryKey();
}

bool EmulatedPlatform::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                                              std::string* name) {
  return machine_.HidClassRegistrySubkey(index, capacity, name);
}

void EmulatedPlatform::CloseHidClassRegistryKey() {
  machine_.CloseHidClassRegistryKey();
}

std::uint32_t EmulatedPlatform::LogicalDriveStrings(char* buffer, std::uint32_t size) {
  // "E:\", NUL, "G:\", NUL, ..., and a final NUL, as GetLogicalDriveStringsA writes them; a
  // buffer that is too small gets nothing and the size it needs.
  std::string list;
  for (const std::string& designator : machine_.LogicalDriveStrings()) {
    list += designator;
    list += '\\';
    list += '\0';
  }
  const auto length = static_cast<std::uint32_t>(list.size());
  if (!buffer || size < length + 1) return length + 1;
  std::memcpy(buffer, list.data(), length);
  buffer[length] = '\0';
  return length;
}

unsigned EmulatedPlatform::GetDriveType(const char* designator) {
  return designator ? machine_.GetDriveType(designator) : kDriveNoRootDir;
}

unsigned EmulatedPlatform::SetErrorMode(unsigned mode) {
  return machine_.SetErrorMode(mode);
}

bool EmulatedPlatform::GetDiskGeometry(const char* designator, DiskGeometry* geometry) {
  if (!designator || !geometry) return false;
  return machine_.GetDiskGeometry(designator, geometry);
}

LockHandle EmulatedPlatform::CreateNamedLock(const char* name) {
  return locks_.CreateNamedLock(name);
}

bool EmulatedPlatform::WaitNamedLock(LockHandle lock) {
  return locks_.WaitNamedLock(lock);
}

void EmulatedPlatform::ReleaseNamedLock(LockHandle lock) {
  locks_.ReleaseNamedLock(lock);
}

void EmulatedPlatform::CloseNamedLock(LockHandle lock) {
  locks_.CloseNamedLock(lock);
}

std::int64_t EmulatedPlatform::CalendarTimeSeconds() {
  return machine_.CalendarTimeSeconds();
}

}  // namespace quorbel
