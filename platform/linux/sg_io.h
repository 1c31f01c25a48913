// SPDX-License-Identifier: BSD-2-Clause
// The pass-through record of the access layer carried as a Linux SG_IO request.
#pragma once

#include <scsi/sg.h>

#include "base/platform.h"

namespace quorbel {

// Fills `header` for the command in `record`; the sense data goes into the record's own sense
// area, never more than it holds. False when the record cannot be carried: a CDB length outside
// 1 to 16, a data phase without a buffer, or a data length without a direction.
bool SgIoFromRecord(ScsiPassThroughRecord* record, sg_io_hdr_t* header);

// Writes the outcome of a completed SG_IO back into `record` as Windows does: ScsiStatus, the
// bytes actually moved in DataTransferLength, the sense bytes written in SenseInfoLength. False
// when the command did not reach the device or did not complete (the host adapter or the driver
// reported an error, a time-out among them); a SCSI status such as CHECK CONDITION is an answer,
// not a failure, and is left to the caller in ScsiStatus.
bool RecordFromSgIo(const sg_io_hdr_t& header, ScsiPassThroughRecord* record);

}  // namespace quorbel
