// SPDX-License-Identifier: BSD-2-Clause
// The face of the emulated machine that the emulated platform talks to, and its types.
//
// Machine implements it in process; the daemon serves the same Machine over a socket and its
// client (RemoteMachine) implements it again, so the platform above cannot tell the two apart.
// Each operation carries the name of the platform operation it serves; the arguments are
// values (paths, byte strings) rather than pointers, so that they can travel over the socket.
// The named locks and the clock take the platform's own interfaces unchanged.
//
// Devices are named in the record as "hid0", "hid1", ... (in the order they were added) and
// drives by their designator ("E:"). A HID device is opened by its path; a drive by "\\.\E:".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace quorbel::emu {

using Bytes = std::vector<std::uint8_t>;

// An opened device, an interface set or a lock of the machine. 0 is never valid.
using MachineId = std::uint64_t;
inline constexpr MachineId kNoId = 0;

// Every operation the machine counts, records and can be made to fail. Their names (OpName)
// are those of the daemon's requests, its control commands and its traffic log.
enum class Op : std::uint8_t {
  kOpen,
  kClose,
  kAttributes,
  kCaps,
  kSetFeature,
  kGetFeature,
  kScsi,
  kBindHid,
  kInterfaceSet,   // making the set of present HID interfaces
  kInterfacePath,  // one member's device path
  kRegistryOpen,
  kRegistrySubkey,
  kDriveList,
  kDriveType,
  kGeometry,
  kErrorMode,
  kLockCreate,
  kLockWait,
  kLockRelease,
  kLockClose,
};
const char* OpName(Op op);
std::optional<Op> OpFromName(std::string_view name);

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// One SCSI command as the device sees it.
struct ScsiRequest {
  Bytes cdb;                 // CdbLength bytes
  std::uint8_t dataIn = 0;   // 0: data to the device, 1: data from it
  std::uint32_t length = 0;  // DataTransferLength
  Bytes dataOut;             // the bytes handed over (data-out only)
};

struct ScsiReply {
  std::uint8_t status = kScsiGood;
  Bytes dataIn;  // at most the transfer length; fewer bytes than asked is a short transfer
};

class MachineDevices {
 public:
  virtual ~MachineDevices() = default;
  virtual MachineId OpenDevice(const std::string& path) = 0;
  virtual void CloseDevice(MachineId device) = 0;
};

class MachineHid {
 public:
  virtual ~MachineHid() = default;
  virtual bool HidAttributes(MachineId device, std::uint16_t* vendor, std::uint16_t* product) = 0;
  virtual bool HidFeatureReportLength(MachineId device, std::uint16_t* length) = 0;
  // report[0] is the report ID.
  virtual bool HidSetFeature(MachineId device, const Bytes& report) = 0;
  // Reads `length` bytes of report `reportId`.
  virtual bool HidGetFeature(MachineId device, std::uint8_t reportId, std::size_t length,
                             Bytes* report) = 0;

  virtual bool BindHid() = 0;
  // A snapshot of the present HID interfaces; kNoId when it cannot be made.
  virtual MachineId OpenHidInterfaceSet() = 0;
  virtual bool HidInterfacePath(MachineId set, std::uint32_t member, std::string* path) = 0;
  virtual void CloseHidInterfaceSet(MachineId set) = 0;

  virtual bool OpenHidClassRegistryKey() = 0;
  // Subkey `index`'s name when it fits `capacity` characters, its NUL included.
  virtual bool HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                                      std::string* name) = 0;
  virtual void CloseHidClassRegistryKey() = 0;
};

class MachineDisks {
 public:
  virtual ~MachineDisks() = default;
  // False when the request itself failed; otherwise reply->status says how the device took it.
  virtual bool ScsiPassThrough(MachineId device, const ScsiRequest& request, ScsiReply* reply) = 0;
  virtual std::vector<std::string> LogicalDriveStrings() = 0;  // designators in letter order
  virtual unsigned GetDriveType(const std::string& designator) = 0;
  virtual unsigned SetErrorMode(unsigned mode) = 0;
  virtual bool GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) = 0;
};

// What every machine serves. The named locks are apart: the daemon serves none (a lock held
// inside it would stall every other client), so its clients take the operating system's.
class MachineApi : public MachineDevices,
                   public MachineHid,
                   public MachineDisks,
                   public ClockPlatform {};

// One operation as the machine saw it.
struct TrafficEntry {
  std::uint64_t seq = 0;
  std::string device;  // "hid0", "E:", the path that failed to open, a lock's name, or ""
  Op op = Op::kOpen;
  bool ok = false;
  Bytes toDevice;    // feature report or SCSI data handed over
  Bytes fromDevice;  // feature report or SCSI data handed back
  Bytes cdb;
  std::uint8_t dir = 0;             // SCSI direction
  std::uint32_t featureLength = 0;  // report length asked for, or SCSI transfer length
  std::uint8_t scsiStatus = 0;
};

}  // namespace quorbel::emu
