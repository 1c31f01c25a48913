// SPDX-License-Identifier: BSD-2-Clause
#include "access/report_exchange.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/hid_enumeration.h"
#include "base/secure_clear.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

constexpr std::uint8_t kRequestReportId = 2;
constexpr std::uint8_t kResponseReportId = 1;

constexpr std::uint16_t kRecordLength = 56;
constexpr std::uint8_t kTargetId = 1;
constexpr std::uint8_t kCdbLength = 16;
constexpr std::uint8_t kSenseInfoLength = 24;
constexpr std::uint32_t kTimeOutSeconds = 100;
constexpr std::uint32_t kSenseInfoOffset = 60;
constexpr std::uint8_t kVendorDataOut = 0xDD;
constexpr std::uint8_t kVendorDataIn = 0xD1;
constexpr std::uint8_t kVendorSubcode = 0xFE;
// The CDB carries each length in two bytes.
constexpr int kMaxScsiLength = 0xFFFF;

// The HID capabilities' report length, binding the HID services on first use (an exchange on
// a HID path may come before any walk of this process).
bool FeatureReportLength(DeviceHandle device, std::uint16_t* length) {
  return BindHidLibraries() && CurrentPlatform().HidFeatureReportLength(device, length);
}

bool SendFeatureReport(DeviceHandle device, const std::uint8_t* request, int requestLength) {
  std::uint16_t reportLength = 0;
  if (!FeatureReportLength(device, &reportLength)) return false;
  if (reportLength > kReportBufferSize || requestLength > kMaxRequestLength) return false;
  // The report carries request bytes 1 to reportLength - 1. Bytes past it are cut off; that is
  // harmless while they are zero (the report is zero-filled anyway, and a whole memory write
  // piece ends in exactly such a byte), but a cut-off non-zero byte would reach the key as a
  // different command, so such a request is not sent.
  const int carried = std::min(requestLength, reportLength - 1);
  for (int i = carried + 1; i <= requestLength; ++i) {
    if (request[i] != 0) return false;
  }
  std::uint8_t buffer[kReportBufferSize] = {};
  ScopedClear clearBuffer(buffer);  // PINs, passwords, keys and plaintexts travel here
  buffer[0] = kRequestReportId;
  if (carried > 0) std::memcpy(buffer + 1, request + 1, static_cast<std::size_t>(carried));
  return CurrentPlatform().HidSetFeature(device, buffer, reportLength);
}

bool ReceiveFeatureReport(DeviceHandle device, std::uint8_t* response, int responseLength) {
  std::uint16_t reportLength = 0;
  if (!FeatureReportLength(device, &reportLength)) return false;
  if (reportLength > kReportBufferSize) return false;
  std::uint8_t buffer[kReportBufferSize] = {};
  ScopedClear clearBuffer(buffer);  // answers may carry private keys and plaintexts
  buffer[0] = kResponseReportId;
  if (!CurrentPlatform().HidGetFeature(device, buffer, reportLength)) return false;
  // Bytes past the work buffer were never delivered and read as 0.
  const auto wanted = static_cast<std::size_t>(responseLength);
  const std::size_t copied = std::min<std::size_t>(wanted, kReportBufferSize);
  std::memcpy(response, buffer, copied);
  std::memset(response + copied, 0, wanted - copied);
  return true;
}

ScsiPassThroughRecord VendorRecord(std::uint8_t dataIn, std::uint32_t length, void* data) {
  ScsiPassThroughRecord record;
  std::memset(&record, 0, sizeof record);
  ScsiPassThroughDirect& sptd = record.sptd;
  sptd.Length = kRecordLength;
  sptd.TargetId = kTargetId;
  sptd.CdbLength = kCdbLength;
  sptd.SenseInfoLength = kSenseInfoLength;
  sptd.DataIn = dataIn;
  sptd.DataTransferLength = length;
  sptd.TimeOutValue = kTimeOutSeconds;
  sptd.DataBuffer = data;
  sptd.SenseInfoOffset = kSenseInfoOffset;
  sptd.Cdb[1] = kVendorSubcode;
  if (dataIn == kScsiDataOut) {
    sptd.Cdb[0] = kVendorDataOut;
    sptd.Cdb[3] = static_cast<std::uint8_t>(length & 0xFF);
    sptd.Cdb[4] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
  } else {
    sptd.Cdb[0] = kVendorDataIn;
    sptd.Cdb[5] = static_cast<std::uint8_t>(length & 0xFF);
    sptd.Cdb[6] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
  }
  return record;
}

bool PassDown(DeviceHandle device, ScsiPassThroughRecord* record) {
  return CurrentPlatform().ScsiPassThrough(device, record) && record->sptd.ScsiStatus == 0;
}

bool ScsiReportTransfer(DeviceHandle device, const std::uint8_t* request, int l,
                        std::uint8_t* response, int n) {
  // Lengths the CDB cannot express are not sent at all.
  if (l > kMaxScsiLength || n > kMaxScsiLength) return false;
  if (l > 1) {
    // The platform only reads a data-out buffer.
    ScsiPassThroughRecord out = VendorRecord(kScsiDataOut, static_cast<std::uint32_t>(l),
                                             const_cast<std::uint8_t*>(request));
    if (!PassDown(device, &out)) return false;
  }
  if (n <= 0) return true;
  Platform& platform = CurrentPlatform();
  const auto length = static_cast<std::size_t>(n);
  void* buffer = platform.AllocateTransferBuffer(length);
  if (!buffer) return false;
  std::memset(buffer, 0, length);
  ScsiPassThroughRecord in = VendorRecord(kScsiDataIn, static_cast<std::uint32_t>(n), buffer);
  const bool ok = PassDown(device, &in);
  if (ok) std::memcpy(response, buffer, length);
  SecureClear(buffer, length);  // the answer may carry a private key or a plaintext
  platform.FreeTransferBuffer(buffer);
  return ok;
}

}  // namespace

bool IsUDiskPath(const char* keyPath) {
  return keyPath && std::strlen(keyPath) >= 6 && keyPath[5] == ':';
}

DeviceHandle OpenKey(const char* keyPath) {
  // A missing key path names no key; it is not taken for the empty one.
  if (!keyPath) return kNoDevice;
  if (keyPath[0] != '\0') return CurrentPlatform().OpenDevice(keyPath);
  std::string path;
  if (!EnumerateHidKeys(0, &path)) return kNoDevice;
  return CurrentPlatform().OpenDevice(path.c_str());
}

void CloseKey(DeviceHandle device) {
  CurrentPlatform().CloseDevice(device);
}

int ReportExchange(DeviceHandle device, const std::uint8_t* request, int requestLength,
                   std::uint8_t* response, int responseLength, const char* keyPath) {
  ScopeClose closeDevice([&] { CurrentPlatform().CloseDevice(device); });
  int rc = RC_OK;
  if (IsUDiskPath(keyPath)) {
    if (!ScsiReportTransfer(device, request, requestLength + 1, response, responseLength)) {
      rc = RC_SEND_FAILED;
    }
  } else if (requestLength > 0 && !SendFeatureReport(device, request, requestLength)) {
    rc = RC_SEND_FAILED;
  } else if (responseLength > 0 && !ReceiveFeatureReport(device, response, responseLength)) {
    rc = RC_RECEIVE_FAILED;
  }
  return rc;
}

int ReportCapacity(const char* keyPath, int* capacity) {
  const DeviceHandle device = OpenKey(keyPath);
  if (device == kNoDevice) return RC_NO_KEY;
  std::uint16_t reportLength = 0;
  bool ok = false;
  {
    ScopeClose closeDevice([&] { CurrentPlatform().CloseDevice(device); });
    ok = FeatureReportLength(device, &reportLength);
  }
  if (!ok) return RC_SEND_FAILED;
  if (capacity) *capacity = static_cast<int>(reportLength) - 5;
  return RC_OK;
}

int KeyCommand(const char* keyPath, const std::uint8_t* request, int requestLength,
               std::uint8_t* response, int responseLength) {
  const DeviceHandle device = OpenKey(keyPath);
  if (device == kNoDevice) return RC_NO_KEY;
  return ReportExchange(device, request, requestLength, response, responseLength, keyPath);
}

}  // namespace quorbel
