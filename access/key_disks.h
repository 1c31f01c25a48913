// SPDX-License-Identifier: BSD-2-Clause
// Key disks: the small removable disk a key presents, found among the machine's drives by its
// geometry and its exact INQUIRY answer, and the two mode commands that change how a key
// presents itself. The four entries at the end take the key hold; the steps before them run
// inside the caller's.
#pragma once

#include <array>
#include <cstdint>

namespace quorbel {

// A key disk: 344 clusters of one sector each (the sector size is not looked at).
inline constexpr std::uint32_t kKeyDiskTotalClusters = 344;
inline constexpr std::uint32_t kKeyDiskSectorsPerCluster = 1;

// The 36 bytes a key disk answers to a standard INQUIRY, compared whole. The identification
// fields are filled out with zero bytes, not spaces.
inline constexpr std::array<std::uint8_t, 36> kKeyDiskIdentity = {
    0x00, 0x80, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x00,            // header
    'q',  'T',  'o',  'r',  '.',  0x00, 0x00, 0x00,            // vendor
    'P',  '7',  'n',  'V',  'a',  'x',  'L',  'e',  '.', ',',  // product
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                        //
    '8',  '.',  '0',  '0',                                     // revision
};

// The mode commands and the flag bytes they carry.
inline constexpr std::uint8_t kHidOnlyCommand = 0x55;
inline constexpr std::uint8_t kUReadOnlyCommand = 0x56;
// SetHidOnly's flag 0 travels as 0xFF, any other flag as 0x00.
inline constexpr std::uint8_t HidOnlyFlagByte(int flag) {
  return flag == 0 ? 0xFF : 0x00;
}
inline constexpr std::uint8_t kUReadOnlyFlagByte = 0x00;

// The U-disk path of key disk `index` (of which the low 16 bits count, as a signed number)
// in the order of the walk from the last drive to the first, into path[0..7]. Clears those
// 8 bytes first. Returns RC_OK or RC_NO_KEY.
int ScanKeyDisks(int index, char* path);

// RC_OK when the drive (a designator such as "E:") answers INQUIRY with kKeyDiskIdentity,
// RC_NOT_KEY_DISK otherwise.
int IsKeyDisk(const char* designator);

// True for exactly two characters, a letter and a colon.
bool IsDriveDesignator(const char* text);

// MODE SENSE on the drive: *readOnly = 1 when the device-specific parameter is exactly 0x80,
// 0 otherwise. RC_NOT_KEY_DISK (flag untouched) when `drive` is not a designator, the drive
// cannot be opened or the query fails.
int QueryUReadOnly(const char* drive, int* readOnly);

// One mode command (code, flag byte, a byte that carries nothing) with a one-byte status
// answer. Returns RC_OK, RC_COMMAND_REFUSED for a non-zero status, or the exchange's code.
int SendModeCommand(std::uint8_t flagByte, std::uint8_t commandCode, const char* keyPath);

// The exports' entries, each one step above under the key hold.
int FindKeyDisk(int index, char* path);                   // ScanKeyDisks
int IsKeyDiskReadOnly(const char* drive, int* readOnly);  // QueryUReadOnly
int SetKeyHidOnly(int flag, const char* keyPath);         // the HID-only mode command
int SetKeyDiskReadOnly(const char* keyPath);              // the read-only mode command

}  // namespace quorbel
