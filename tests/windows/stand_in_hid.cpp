// SPDX-License-Identifier: BSD-2-Clause
// The test prefix's hid.dll: the HID class services the library binds, over the emulator
// host's device pipes. A device handle the library opened with CreateFileA is a client end
// of the device's pipe.
#include <windows.h>

// The header declares the functions without C linkage; this DLL defines them with it.
extern "C" {
#include <hidsdi.h>
}

#include <cstdlib>
#include <cstring>

#include "tests/windows/stand_in_wire.h"

namespace si = quorbel::stand_in;

namespace {

// The parsed data of a device: only what HidP_GetCaps gives back.
struct Parsed {
  std::uint32_t magic;
  USHORT featureReportByteLength;
  bool capsFail;
};
constexpr std::uint32_t kParsedMagic = 0x51484944;

constexpr GUID kHidGuid = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

}  // namespace

extern "C" {

// Marks this DLL as the stand-in, for the suite to check that the library bound it.
__declspec(dllexport) int QuorbelStandIn(void) {
  return 1;
}

__declspec(dllexport) void NTAPI HidD_GetHidGuid(LPGUID guid) {
  *guid = kHidGuid;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  // The system refuses a record whose size it does not know.
  if (!attributes || attributes->Size != sizeof(HIDD_ATTRIBUTES)) return FALSE;
  std::vector<std::uint8_t> answer;
  if (!si::Call(device, si::kAttributes, {}, &answer) || answer.size() != 4) return FALSE;
  attributes->VendorID = static_cast<USHORT>(answer[0] | answer[1] << 8);
  attributes->ProductID = static_cast<USHORT>(answer[2] | answer[3] << 8);
  attributes->VersionNumber = 0x0100;
  return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI
    HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* parsed) {
  std::vector<std::uint8_t> answer;
  if (!parsed || !si::Call(device, si::kCaps, {}, &answer) ||
      (answer.size() != 2 && answer.size() != 3)) {
    return FALSE;
  }
  auto* data = static_cast<Parsed*>(std::malloc(sizeof(Parsed)));
  if (!data) return FALSE;
  data->magic = kParsedMagic;
  data->featureReportByteLength = static_cast<USHORT>(answer[0] | answer[1] << 8);
  data->capsFail = answer.size() == 3 && answer[2] == 1;
  *parsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
  return TRUE;
}

__declspec(dllexport) NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA parsed, PHIDP_CAPS caps) {
  const auto* data = reinterpret_cast<const Parsed*>(parsed);
  if (!data || data->magic != kParsedMagic || !caps) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  std::memset(caps, 0, sizeof *caps);
  caps->FeatureReportByteLength = data->featureReportByteLength;
  // Failure is any status but HIDP_STATUS_SUCCESS, non-zero like success itself.
  return data->capsFail ? HIDP_STATUS_INVALID_PREPARSED_DATA : HIDP_STATUS_SUCCESS;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA parsed) {
  auto* data = reinterpret_cast<Parsed*>(parsed);
  if (!data || data->magic != kParsedMagic) return FALSE;
  data->magic = 0;
  std::free(data);
  return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG length) {
  if (!report || length == 0) return FALSE;
  const auto* bytes = static_cast<const std::uint8_t*>(report);
  std::vector<std::uint8_t> answer;
  return si::Call(device, si::kSetFeature, std::vector<std::uint8_t>(bytes, bytes + length),
                  &answer);
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetFeature(HANDLE device, PVOID report, ULONG length) {
  if (!report || length == 0) return FALSE;
  auto* bytes = static_cast<std::uint8_t*>(report);
  std::vector<std::uint8_t> request = {bytes[0]};
  for (int i = 0; i < 4; ++i) request.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  std::vector<std::uint8_t> answer;
  if (!si::Call(device, si::kGetFeature, request, &answer) || answer.size() > length) return FALSE;
  std::memcpy(bytes, answer.data(), answer.size());
  return TRUE;
}

}  // extern "C"
