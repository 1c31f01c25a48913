// SPDX-License-Identifier: BSD-2-Clause
// The seam between the portable logic of reaching a key and the operating system.
//
// Every rule about walking devices, choosing a route, building SCSI records and mapping
// failures to result codes lives above this interface (access/), so it runs and is tested on
// every platform. Each operation gives exactly what the callers above rely on and nothing more;
// an implementation keeps it a thin wrapper over the system's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace quorbel {

// An opened device (HID interface or disk). Zero is never a valid handle.
using DeviceHandle = std::uintptr_t;
constexpr DeviceHandle kNoDevice = 0;

// A named, system-wide lock (the semaphores of the call frame).
using LockHandle = std::uintptr_t;
constexpr LockHandle kNoLock = 0;

// A walk over the present HID interfaces. Zero means the set could not be made.
using InterfaceSet = std::uintptr_t;
constexpr InterfaceSet kNoInterfaceSet = 0;

// SCSI_PASS_THROUGH_DIRECT as 64-bit Windows lays it out (56 bytes).
struct ScsiPassThroughDirect {
  std::uint16_t Length;  // 56, the size of this part
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;  // kScsiDataOut or kScsiDataIn
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;  // seconds
  void* DataBuffer;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};

// The record the access layer fills and the platform hands to the device: the pass-through
// part, a 4-byte filler and a 32-byte sense area, 96 bytes in all on a 64-bit platform.
struct ScsiPassThroughRecord {
  ScsiPassThroughDirect sptd;
  std::uint32_t Filler;
  std::uint8_t SenseBuffer[32];
};
static_assert(sizeof(void*) != 8 ||
                  (sizeof(ScsiPassThroughDirect) == 56 && sizeof(ScsiPassThroughRecord) == 96 &&
                   offsetof(ScsiPassThroughRecord, SenseBuffer) == 60),
              "the pass-through record must match the 64-bit Windows layout");

constexpr std::uint8_t kScsiDataOut = 0;
constexpr std::uint8_t kScsiDataIn = 1;

// Drive types as GetDriveTypeA reports them.
enum DriveType : unsigned {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

constexpr unsigned kSemFailCriticalErrors = 0x0001;

struct DiskGeometry {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t freeClusters = 0;
  std::uint32_t totalClusters = 0;
};

// The operating system's services, in five small interfaces so that a part that needs only
// one of them (the emulator's machine takes locks and the clock as they are) says so. Each
// operation's name is the same everywhere it is implemented or served.

// Device files, for HID interfaces and disks alike.
class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;
  // Opens a device path for reading and writing, sharing reads and writes, existing only.
  virtual DeviceHandle OpenDevice(const char* path) = 0;
  virtual void CloseDevice(DeviceHandle device) = 0;
};

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;
  // HID attributes: vendor and product numbers.
  virtual bool HidAttributes(DeviceHandle device, std::uint16_t* vendor,
                             std::uint16_t* product) = 0;
  // HID capabilities (parsed data, caps, parsed data freed): FeatureReportByteLength.
  virtual bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) = 0;
  // Feature reports; byte 0 of the buffer is the report ID.
  virtual bool HidSetFeature(DeviceHandle device, const std::uint8_t* report,
                             std::size_t length) = 0;
  virtual bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) = 0;

  // --- the walk ---
  // Binds the system's HID services. Called only while the library's bound flag is clear.
  // A system whose HID services need no binding (hidraw) has nothing to do.
  virtual bool BindHid() { return true; }
  virtual InterfaceSet OpenHidInterfaceSet() = 0;
  // The device path of member `member`; false ends the walk.
  virtual bool HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) = 0;
  virtual void CloseHidInterfaceSet(InterfaceSet set) = 0;

  // --- the walk's registry fallback (Windows; elsewhere, as here, it cannot be opened) ---
  virtual bool OpenHidClassRegistryKey() { return false; }
  // Subkey `index`'s name if it fits `capacity` characters (the NUL included).
  virtual bool HidClassRegistrySubkey(std::uint32_t /*index*/, std::size_t /*capacity*/,
                                      std::string* /*name*/) {
    return false;
  }
  virtual void CloseHidClassRegistryKey() {}
};

class DiskPlatform {
 public:
  virtual ~DiskPlatform() = default;
  // Passes the record (input and output) to the device; true when the request itself
  // succeeded. The caller examines record->sptd.ScsiStatus.
  virtual bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) = 0;
  // Zero-filled memory for a data-in phase (moveable global memory on Windows).
  virtual void* AllocateTransferBuffer(std::size_t length) = 0;
  virtual void FreeTransferBuffer(void* buffer) = 0;

  // GetLogicalDriveStringsA: roots like "E:\" each followed by a NUL; the length written
  // without the final NUL.
  virtual std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) = 0;
  virtual unsigned GetDriveType(const char* designator) = 0;
  virtual unsigned SetErrorMode(unsigned mode) = 0;
  virtual bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) = 0;
};

// A named, system-wide lock of count 1.
class LockPlatform {
 public:
  virtual ~LockPlatform() = default;
  // kNoLock when the lock cannot be made or opened, or what stands at its name is not one.
  virtual LockHandle CreateNamedLock(const char* name) = 0;
  // Waits without a time-out; false when the wait failed and the lock is not held.
  virtual bool WaitNamedLock(LockHandle lock) = 0;
  virtual void ReleaseNamedLock(LockHandle lock) = 0;
  virtual void CloseNamedLock(LockHandle lock) = 0;
};

class ClockPlatform {
 public:
  virtual ~ClockPlatform() = default;
  virtual std::int64_t CalendarTimeSeconds() = 0;
};

class Platform : public DevicePlatform,
                 public HidPlatform,
                 public DiskPlatform,
                 public LockPlatform,
                 public ClockPlatform {};

// Runs `close` when the scope ends, however it ends (an allocation failing in between
// included): the platform's handles are plain values that nothing else closes.
template <typename Close>
class ScopeClose {
 public:
  explicit ScopeClose(Close close) : close_(std::move(close)) {}
  ~ScopeClose() { close_(); }
  ScopeClose(const ScopeClose&) = delete;
  ScopeClose& operator=(const ScopeClose&) = delete;

 private:
  Close close_;
};

// The process's current platform: the operating system's in libquorbel, the emulator's in
// libquorbel-emu. DefaultPlatform() is defined by whichever platform the library is linked with.
Platform& CurrentPlatform();
Platform& DefaultPlatform();

// Internal hook for tests and embedders (not exported): installs `platform` as the current one,
// or the default again when given nullptr. Returns the previous override.
Platform* SetPlatformOverride(Platform* platform);

// The current platform's calendar time in seconds: the seed material the host SM2 exports
// hand to the SM2 layer, which never reaches the platform itself.
std::int64_t CalendarTimeSeconds();

}  // namespace quorbel
