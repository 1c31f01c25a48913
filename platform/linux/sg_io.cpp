// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/sg_io.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quorbel {
namespace {

// The driver's own flag that sense data came with the status; it is not an error by itself.
constexpr unsigned kDriverSense = 0x08;

}  // namespace

bool SgIoFromRecord(ScsiPassThroughRecord* record, sg_io_hdr_t* header) {
  ScsiPassThroughDirect& sptd = record->sptd;
  if (sptd.CdbLength == 0 || sptd.CdbLength > sizeof(sptd.Cdb)) return false;

  std::memset(header, 0, sizeof(*header));
  header->interface_id = 'S';
  header->cmd_len = sptd.CdbLength;
  header->cmdp = sptd.Cdb;
  header->dxfer_len = sptd.DataTransferLength;
  header->dxferp = sptd.DataBuffer;
  if (sptd.DataTransferLength == 0) {
    header->dxfer_direction = SG_DXFER_NONE;
    header->dxferp = nullptr;
  } else if (sptd.DataBuffer == nullptr) {  // NOLINT(bugprone-branch-clone)
    return false;
  } else if (sptd.DataIn == kScsiDataIn) {
    header->dxfer_direction = SG_DXFER_FROM_DEV;
  } else if (sptd.DataIn == kScsiDataOut) {
    header->dxfer_direction = SG_DXFER_TO_DEV;
  } else {
    return false;  // "unspecified" leaves SG_IO nothing to go by
  }
  // The record's SenseInfoOffset is not followed: the sense area is the record's own, so a
  // wrong offset or length can never send the sense bytes outside the record.
  header->sbp = record->SenseBuffer;
  header->mx_sb_len = static_cast<unsigned char>(
      std::min<std::size_t>(sptd.SenseInfoLength, sizeof(record->SenseBuffer)));
  const std::uint64_t ms = static_cast<std::uint64_t>(sptd.TimeOutValue) * 1000;
  header->timeout = static_cast<unsigned>(std::min<std::uint64_t>(ms, UINT_MAX));
  return true;
}

bool RecordFromSgIo(const sg_io_hdr_t& header, ScsiPassThroughRecord* record) {
  if (header.host_status != 0 || (header.driver_status & ~kDriverSense) != 0) return false;
  ScsiPassThroughDirect& sptd = record->sptd;
  sptd.ScsiStatus = header.status;
  if (header.resid > 0 && static_cast<unsigned>(header.resid) <= sptd.DataTransferLength) {
    sptd.DataTransferLength -= static_cast<unsigned>(header.resid);
  }
  sptd.SenseInfoLength = std::min<std::uint8_t>(header.sb_len_wr, header.mx_sb_len);
  return true;
}

}  // namespace quorbel
