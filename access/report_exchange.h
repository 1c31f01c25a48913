// SPDX-License-Identifier: BSD-2-Clause
// Reaching a key: opening the key a key path names, carrying one request and one response
// over the HID route or the U-disk route, and the payload capacity of a HID key.
//
// A request buffer holds the carrier slot at offset 0 and the command code at offset 1; the
// request length counts the bytes after the slot. A response counts from the first byte the
// key delivers; bytes the key did not deliver read as 0.
#pragma once

#include <cstdint>

#include "base/platform.h"

namespace quorbel {

// The largest request (after the slot) and HID feature report the work buffers carry.
inline constexpr int kMaxRequestLength = 511;
inline constexpr int kReportBufferSize = 512;

// The key named by `keyPath` opened, or kNoDevice (an empty path names the first HID key).
DeviceHandle OpenKey(const char* keyPath);
// Closes a key OpenKey opened when no exchange follows.
void CloseKey(DeviceHandle device);

// One exchange on an opened key; closes `device` on every path. Returns RC_OK,
// RC_SEND_FAILED or RC_RECEIVE_FAILED. `response` may be null when responseLength is 0.
int ReportExchange(DeviceHandle device, const std::uint8_t* request, int requestLength,
                   std::uint8_t* response, int responseLength, const char* keyPath);

// FeatureReportByteLength - 5 into *capacity. Returns RC_OK, RC_NO_KEY or RC_SEND_FAILED.
int ReportCapacity(const char* keyPath, int* capacity);

// One command: OpenKey, then ReportExchange. RC_NO_KEY when the key cannot be opened
// (nothing is sent). The caller holds the call frame's lock.
int KeyCommand(const char* keyPath, const std::uint8_t* request, int requestLength,
               std::uint8_t* response, int responseLength);

// True when the path takes the U-disk route: at least six characters, a colon at index 5.
bool IsUDiskPath(const char* keyPath);

}  // namespace quorbel
