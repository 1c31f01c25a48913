// SPDX-License-Identifier: BSD-2-Clause
#include "access/key_disks.h"

#include <cstring>

#include "access/report_exchange.h"
#include "base/call_frame.h"
#include "base/platform.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";  // the four characters \\.\ .
constexpr std::uint32_t kDriveListSize = 1024;
constexpr std::uint32_t kRootLength = 4;  // "E:\" and its NUL
constexpr int kPathBytesCleared = 8;

constexpr std::uint8_t kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
// MODE SENSE(6): all pages, current values, a 12-byte allocation.
constexpr std::uint8_t kModeSenseCdb[6] = {0x1A, 0x00, 0x3F, 0x00, 0x0C, 0x00};
constexpr std::uint32_t kModeSenseLength = 12;
constexpr std::uint8_t kWriteProtected = 0x80;

// "\\.\E:" for "E:"; `designator` is two characters.
struct DevicePath {
  char text[sizeof kDevicePrefix + 2] = {};
  explicit DevicePath(const char* designator) {
    std::memcpy(text, kDevicePrefix, sizeof kDevicePrefix - 1);
    text[4] = designator[0];
    text[5] = designator[1];
  }
};

// Critical-error dialogs off for one geometry query; the previous mode is put back however
// the query ends.
class CriticalErrorsOff {
 public:
  explicit CriticalErrorsOff(Platform& platform)
      : platform_(platform), previous_(platform.SetErrorMode(kSemFailCriticalErrors)) {}
  ~CriticalErrorsOff() { platform_.SetErrorMode(previous_); }
  CriticalErrorsOff(const CriticalErrorsOff&) = delete;
  CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

 private:
  Platform& platform_;
  unsigned previous_;
};

// One 6-byte data-in command to the drive, its answer in data[0..length-1] (cleared first;
// aligned by the callers, since a direct pass-through may require it of the adapter).
// False when the drive cannot be opened, the request fails or the status is not 0.
bool DriveQuery(const char* designator, const std::uint8_t (&cdb)[6], std::uint8_t* data,
                std::uint32_t length) {
  Platform& platform = CurrentPlatform();
  DeviceHandle drive = platform.OpenDevice(DevicePath(designator).text);
  if (drive == kNoDevice) return false;

  std::memset(data, 0, length);
  ScsiPassThroughRecord record;
  std::memset(&record, 0, sizeof record);
  ScsiPassThroughDirect& sptd = record.sptd;
  sptd.Length = sizeof(ScsiPassThroughDirect);
  sptd.PathId = 0;
  sptd.TargetId = 1;
  sptd.Lun = 0;
  sptd.CdbLength = sizeof cdb;
  sptd.SenseInfoLength = 24;
  sptd.DataIn = kScsiDataIn;
  sptd.DataTransferLength = length;
  sptd.TimeOutValue = 100;
  sptd.DataBuffer = data;
  sptd.SenseInfoOffset = offsetof(ScsiPassThroughRecord, SenseBuffer);
  std::memcpy(sptd.Cdb, cdb, sizeof cdb);

  const bool passed = platform.ScsiPassThrough(drive, &record);
  platform.CloseDevice(drive);
  return passed && record.sptd.ScsiStatus == 0;
}

bool IsFloppyLetter(char letter) {
  return letter == 'A' || letter == 'B' || letter == 'a' || letter == 'b';
}

bool PassesTypeTest(unsigned type) {
  return type != kDriveCdrom && type != kDriveRemote && type != kDriveUnknown;
}

bool HasKeyDiskGeometry(Platform& platform, const char* designator) {
  DiskGeometry geometry;
  bool read;
  {
    CriticalErrorsOff quiet(platform);
    read = platform.GetDiskGeometry(designator, &geometry);
  }
  return read && geometry.totalClusters == kKeyDiskTotalClusters &&
         geometry.sectorsPerCluster == kKeyDiskSectorsPerCluster;
}

}  // namespace

bool IsDriveDesignator(const char* text) {
  if (text == nullptr) return false;
  const unsigned char letter = static_cast<unsigned char>(text[0]);
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  return isLetter && text[1] == ':' && text[2] == '\0';
}

int IsKeyDisk(const char* designator) {
  alignas(16) std::uint8_t answer[kKeyDiskIdentity.size()];
  if (!DriveQuery(designator, kInquiryCdb, answer, sizeof answer)) return RC_NOT_KEY_DISK;
  return std::memcmp(answer, kKeyDiskIdentity.data(), sizeof answer) == 0 ? RC_OK : RC_NOT_KEY_DISK;
}

int ScanKeyDisks(int index, char* path) {
  const int wanted = static_cast<std::int16_t>(static_cast<std::uint16_t>(index & 0xFFFF));
  std::memset(path, 0, kPathBytesCleared);

  Platform& platform = CurrentPlatform();
  char roots[kDriveListSize] = {};
  const std::uint32_t length = platform.LogicalDriveStrings(roots, kDriveListSize);
  // A list that did not fit (the platform then gives the size it needs) is not in the buffer;
  // reading it would run past the end, so it counts as no drives.
  if (length < kRootLength || length >= kDriveListSize) return RC_NO_KEY;

  int found = 0;
  for (std::int64_t at = length - kRootLength; at >= 0; at -= kRootLength) {
    // The root "E:\" without its backslash.
    const char designator[3] = {roots[at], roots[at + 1], '\0'};
    if (IsFloppyLetter(designator[0])) continue;
    if (!PassesTypeTest(platform.GetDriveType(designator))) continue;
    if (!HasKeyDiskGeometry(platform, designator)) continue;
    if (IsKeyDisk(designator) != RC_OK) continue;
    if (found == wanted) {
      DevicePath devicePath(designator);
      std::memcpy(path, devicePath.text, sizeof devicePath.text);
      return RC_OK;
    }
    ++found;
  }
  return RC_NO_KEY;
}

int QueryUReadOnly(const char* drive, int* readOnly) {
  // Only a designator names a drive here: any other text would be opened as whatever device
  // path "\\.\" followed by it makes.
  if (!IsDriveDesignator(drive)) return RC_NOT_KEY_DISK;
  alignas(16) std::uint8_t header[kModeSenseLength];
  if (!DriveQuery(drive, kModeSenseCdb, header, sizeof header)) return RC_NOT_KEY_DISK;
  *readOnly = header[2] == kWriteProtected ? 1 : 0;
  return RC_OK;
}

int SendModeCommand(std::uint8_t flagByte, std::uint8_t commandCode, const char* keyPath) {
  std::uint8_t request[4] = {0, commandCode, flagByte, 0};
  std::uint8_t status = 0;
  const int rc = KeyCommand(keyPath, request, 3, &status, 1);
  if (rc != RC_OK) return rc;
  return status == 0 ? RC_OK : RC_COMMAND_REFUSED;
}

int FindKeyDisk(int index, char* path) {
  return WithKeyHold([&] { return ScanKeyDisks(index, path); });
}

int IsKeyDiskReadOnly(const char* drive, int* readOnly) {
  return WithKeyHold([&] { return QueryUReadOnly(drive, readOnly); });
}

int SetKeyHidOnly(int flag, const char* keyPath) {
  return WithKeyHold(
      [&] { return SendModeCommand(HidOnlyFlagByte(flag), kHidOnlyCommand, keyPath); });
}

int SetKeyDiskReadOnly(const char* keyPath) {
  return WithKeyHold(
      [&] { return SendModeCommand(kUReadOnlyFlagByte, kUReadOnlyCommand, keyPath); });
}

}  // namespace quorbel
