// SPDX-License-Identifier: BSD-2-Clause
// The key disk as the machine presents it: the SCSI commands a disk of the key answers
// (INQUIRY, MODE SENSE and the two vendor commands that carry key requests), the drive list,
// drive types and geometry.
#include <algorithm>

#include "emulator/machine_operation.h"

namespace quorbel::emu {

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kVendorOut = 0xDD;
constexpr std::uint8_t kVendorIn = 0xD1;
constexpr std::uint8_t kVendorSub = 0xFE;

}  // namespace

std::array<std::uint8_t, 36> KeyDiskInquiry() {
  std::array<std::uint8_t, 36> id{};
  id[1] = 0x80;  // removable medium
  id[3] = 0x01;
  id[4] = 0x1F;
  const std::string_view vendor = "qTor.";
  const std::string_view product = "P7nVaxLe.,";
  const std::string_view revision = "8.00";
  std::copy(vendor.begin(), vendor.end(), id.begin() + 8);
  std::copy(product.begin(), product.end(), id.begin() + 16);
  std::copy(revision.begin(), revision.end(), id.begin() + 32);
  return id;
}

bool Machine::ScsiPassThrough(MachineId device, const ScsiRequest& request, ScsiReply* reply) {
  Operation op(*this, Op::kScsi, device);
  const Drive* drive = op.drive();
  *reply = ScsiReply{};
  if (op.Require(drive && !request.cdb.empty())) {
    const std::uint8_t code = request.cdb[0];
    const std::uint8_t sub = request.cdb.size() > 1 ? request.cdb[1] : 0;
    const int key = drive->spec.key;
    const std::size_t allocation = request.cdb.size() > 4 ? request.cdb[4] : 0;
    const std::size_t wanted = std::min<std::size_t>(request.length, allocation);
    if (code == kInquiry && request.dataIn) {
      const auto& id = drive->spec.inquiry;
      reply->dataIn.assign(id.begin(), id.begin() + std::min(wanted, id.size()));
    } else if (code == kModeSense6 && request.dataIn) {
      // Mode parameter header and one block descriptor: 344 blocks of 512 bytes.
      const bool protectedDisk = key >= 0 && keys_.at(key).state.diskWriteProtected;
      Bytes sense = {11,   0,    static_cast<std::uint8_t>(protectedDisk ? 0x80 : 0x00),
                     8,    0,    0,
                     0x01, 0x58, 0,
                     0,    0x02, 0x00};
      sense.resize(std::min(wanted, sense.size()));
      reply->dataIn = std::move(sense);
    } else if (code == kVendorOut && sub == kVendorSub && !request.dataIn && key >= 0) {
      // The slot byte comes first; the firmware sees the request from the command code on.
      Bytes data = request.dataOut;
      data.resize(request.length, 0);
      if (data.size() > 1) Deliver(key, std::span(data).subspan(1));
    } else if (code == kVendorIn && sub == kVendorSub && request.dataIn && key >= 0) {
      reply->dataIn = Answer(key, request.length);
    } else {
      reply->status = kScsiCheckCondition;
    }
    ApplyQuirks(code, reply);
  }
  TrafficEntry& e = op.entry();
  e.cdb = request.cdb;
  e.dir = request.dataIn;
  e.featureLength = request.length;
  e.toDevice = request.dataOut;
  e.fromDevice = reply->dataIn;
  e.scsiStatus = reply->status;
  return op.ok();
}

std::vector<std::string> Machine::LogicalDriveStrings() {
  Operation op(*this, Op::kDriveList, std::string());
  std::vector<std::string> list;
  if (!op.ok()) return list;
  for (const auto& [letter, drive] : drives_) {
    if (drive.present) list.push_back(drive.designator);
  }
  return list;
}

unsigned Machine::GetDriveType(const std::string& designator) {
  Operation op(*this, Op::kDriveType, designator);
  const bool allowed = op.ok();
  const Drive* drive = FindDrive(designator);
  op.Require(drive);
  if (!allowed) return kDriveUnknown;
  if (!drive) return kDriveNoRootDir;  // no such root
  return drive->spec.type;
}

bool Machine::GetDiskGeometry(const std::string& designator, DiskGeometry* geometry) {
  Operation op(*this, Op::kGeometry, designator);
  const Drive* drive = FindDrive(designator);
  if (!op.Require(drive)) return false;
  geometry->sectorsPerCluster = drive->spec.sectorsPerCluster;
  geometry->bytesPerSector = drive->spec.bytesPerSector;
  geometry->freeClusters = drive->spec.freeClusters;
  geometry->totalClusters = drive->spec.totalClusters;
  return true;
}

unsigned Machine::SetErrorMode(unsigned mode) {
  // Always taken: the fault plan has no say over the error mode.
  Operation op(*this, Op::kErrorMode);
  op.Begin("", /*consult=*/false);
  op.entry().featureLength = mode;
  const unsigned previous = errorMode_;
  errorMode_ = mode;
  return previous;
}

}  // namespace quorbel::emu
