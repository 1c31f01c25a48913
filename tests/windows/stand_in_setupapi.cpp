// SPDX-License-Identifier: BSD-2-Clause
// The test prefix's setupapi.dll: the device-setup walk the library binds, over the present
// HID interfaces that the emulator host lists. It answers only the class and flags of a walk
// of present HID interfaces, and checks the record sizes as the system does, so that a
// library passing anything else sees the walk fail.
#include <windows.h>

// This DLL defines the functions the header would import.
#define _SETUPAPI_
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/stand_in_wire.h"

namespace si = quorbel::stand_in;

namespace {

constexpr GUID kHidGuid = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct InterfaceSet {
  std::uint32_t magic;
  std::vector<std::string> paths;
};
constexpr std::uint32_t kSetMagic = 0x53455455;

InterfaceSet* AsSet(HDEVINFO handle) {
  auto* set = static_cast<InterfaceSet*>(handle);
  return set && set != INVALID_HANDLE_VALUE && set->magic == kSetMagic ? set : nullptr;
}

bool ListFromHost(std::vector<std::string>* paths) {
  char name[128] = {};
  const DWORD length = GetEnvironmentVariableA(si::kPipeNameVariable, name, sizeof name);
  if (length == 0 || length >= sizeof name) return false;
  const HANDLE pipe = CreateFileA(si::ControlPipe(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  std::vector<std::uint8_t> answer;
  const bool ok = si::Call(pipe, si::kList, {}, &answer);
  CloseHandle(pipe);
  if (!ok) return false;
  std::string current;
  for (std::uint8_t byte : answer) {
    if (byte == 0) {
      paths->push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(byte));
    }
  }
  return true;
}

}  // namespace

extern "C" {

// Marks this DLL as the stand-in, for the suite to check that the library bound it.
__declspec(dllexport) int QuorbelStandIn(void) {
  return 1;
}

__declspec(dllexport) HDEVINFO WINAPI
    SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) {
  if (!classGuid || std::memcmp(classGuid, &kHidGuid, sizeof kHidGuid) != 0 || enumerator ||
      parent || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new InterfaceSet{kSetMagic, {}};
  if (!ListFromHost(&set->paths)) {
    // No host: the machine has no device-setup service to ask.
    delete set;
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return INVALID_HANDLE_VALUE;
  }
  return set;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* classGuid,
                                DWORD member, PSP_DEVICE_INTERFACE_DATA data) {
  InterfaceSet* set = AsSet(handle);
  if (!set || !data || !classGuid || std::memcmp(classGuid, &kHidGuid, sizeof kHidGuid) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (member >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = kHidGuid;
  data->Flags = SPINT_ACTIVE;
  data->Reserved = member;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                     PDWORD requiredSize, PSP_DEVINFO_DATA) {
  InterfaceSet* set = AsSet(handle);
  if (!set || !data || data->Reserved >= set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = set->paths[data->Reserved];
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (!detail) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  InterfaceSet* set = AsSet(handle);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  set->magic = 0;
  delete set;
  return TRUE;
}

}  // extern "C"
