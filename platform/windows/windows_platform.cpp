// SPDX-License-Identifier: BSD-2-Clause
#include "platform/windows/windows_platform.h"

// windows.h comes first (through the header); these need its types.
#include <hidsdi.h>
#include <ntddscsi.h>
#include <setupapi.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quorbel {

namespace {

// The record is handed to DeviceIoControl as it stands, so a difference in size here would make
// the driver read its fields from the wrong places.
static_assert(sizeof(ScsiPassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT),
              "the record's pass-through part is the system's own");
// The code packs device type 4, read and write access (3), function 0x405 and buffered transfer:
// 0x40000 + 0xC000 + 0x1014 = 0x4D014. The access bits are why a device has to be opened for both
// reading and writing.
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014);
// 32 and 8 are the 64-bit layouts: 4 + 16 + 4 bytes and an 8-byte pointer-sized field make 32, and
// the detail record's 4 + 1 bytes are padded to 8. SetupAPI checks these sizes through cbSize, so
// a build with other packing stops here instead of failing at run time.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);

constexpr DWORD kDeviceAccess = GENERIC_READ | GENERIC_WRITE;
// Sharing both ways lets the open succeed while another process has the same device open with
// shared access.
constexpr DWORD kDeviceShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr char kHidClassKey[] =
    "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Device and lock handles are the system's handles as integers.
HANDLE AsHandle(std::uintptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// A system library by full path from the system directory, never through the search order.
HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // The length excludes the NUL, so the sum counts directory, backslash and name, and has to stay
  // below the 261 bytes of the buffer: C:\Windows\System32 with SetupApi.dll gives 19 + 1 + 12 =
  // 32. If the directory did not fit, the call returns the size it needs, which fails this test
  // too.
  if (length == 0 || length + 1 + std::strlen(name) >= sizeof path) return nullptr;
  std::strcat(path, "\\");
  std::strcat(path, name);
  // With a full path, this flag makes the search for the library's own dependencies start in its
  // directory, not in that of the program.
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// GetProcAddress's FARPROC, as the entry point's own type. The detour through void(*)() is the
// conversion the compiler accepts between unrelated function types.
template <typename Function>
bool Bind(HMODULE library, const char* name, Function* out) {
  // A missing export stores null in the output and returns false, so BindHid can chain these calls
  // and stop at the first failure.
  const FARPROC found = GetProcAddress(library, name);
  *out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
  return found != nullptr;
}

// The registry fallback's open class key, per thread: walks with an empty key path can run
// outside the call frame's lock, so two threads may each be walking at once.
thread_local HKEY t_hidClassKey = nullptr;

}  // namespace

// BindHid publishes this table only when every pointer in it is bound, so the methods test Hid()
// once and then call through any member without a check.
struct WindowsPlatform::HidEntryPoints {
  HMODULE setupApi = nullptr;
  HMODULE hid = nullptr;
  HDEVINFO(WINAPI* SetupDiGetClassDevsA)(const GUID*, PCSTR, HWND, DWORD) = nullptr;
  BOOL(WINAPI* SetupDiEnumDeviceInterfaces)
  (HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA) = nullptr;
  BOOL(WINAPI* SetupDiGetDeviceInterfaceDetailA)
  (HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD, PDWORD,
   PSP_DEVINFO_DATA) = nullptr;
  BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO) = nullptr;
  void(NTAPI* HidD_GetHidGuid)(LPGUID) = nullptr;
  BOOLEAN(NTAPI* HidD_GetAttributes)(HANDLE, PHIDD_ATTRIBUTES) = nullptr;
  BOOLEAN(NTAPI* HidD_GetPreparsedData)(HANDLE, PHIDP_PREPARSED_DATA*) = nullptr;
  NTSTATUS(NTAPI* HidP_GetCaps)(PHIDP_PREPARSED_DATA, PHIDP_CAPS) = nullptr;
  BOOLEAN(NTAPI* HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA) = nullptr;
  BOOLEAN(NTAPI* HidD_SetFeature)(HANDLE, PVOID, ULONG) = nullptr;
  BOOLEAN(NTAPI* HidD_GetFeature)(HANDLE, PVOID, ULONG) = nullptr;
  GUID hidGuid{};
};

// --- devices ---

DeviceHandle WindowsPlatform::OpenDevice(const char* path) {
  const HANDLE device = CreateFileA(path, kDeviceAccess, kDeviceShare, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null; both are folded into
  // kNoDevice so that callers have one value to test.
  if (device == INVALID_HANDLE_VALUE || device == nullptr) return kNoDevice;
  return reinterpret_cast<DeviceHandle>(device);
}

void WindowsPlatform::CloseDevice(DeviceHandle device) {
  CloseHandle(AsHandle(device));
}

bool WindowsPlatform::HidAttributes(DeviceHandle device, std::uint16_t* vendor,
                                    std::uint16_t* product) {
  if (!Hid()) return false;
  HIDD_ATTRIBUTES attributes{};
  // The size has to be set before the call, because the system uses it to recognise the structure.
  attributes.Size = sizeof attributes;
  if (!Hid()->HidD_GetAttributes(AsHandle(device), &attributes)) return false;
  *vendor = attributes.VendorID;
  *product = attributes.ProductID;
  return true;
}

// The length counts the report ID byte at the front of the report. It is written only on success.
bool WindowsPlatform::HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) {
  if (!Hid()) return false;
  PHIDP_PREPARSED_DATA parsed = nullptr;
  if (!Hid()->HidD_GetPreparsedData(AsHandle(device), &parsed)) return false;
  HIDP_CAPS caps{};
  const NTSTATUS status = Hid()->HidP_GetCaps(parsed, &caps);
  // The parsed data is the system's allocation and is released before the status is tested, so a
  // failed HidP_GetCaps does not leak it.
  Hid()->HidD_FreePreparsedData(parsed);
  // Failures are non-zero statuses too (HIDP_STATUS_INVALID_PREPARSED_DATA and others).
  if (status != HIDP_STATUS_SUCCESS) return false;
  *length = caps.FeatureReportByteLength;
  return true;
}

bool WindowsPlatform::HidSetFeature(DeviceHandle device, const std::uint8_t* report,
                                    std::size_t length) {
  // The system only reads the report it is given.
  return Hid() && Hid()->HidD_SetFeature(AsHandle(device), const_cast<std::uint8_t*>(report),
                                         static_cast<ULONG>(length));
}

// The buffer works both ways: its first byte names the wanted report ID on entry, and the system
// then overwrites the buffer with the report.
bool WindowsPlatform::HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) {
  return Hid() && Hid()->HidD_GetFeature(AsHandle(device), report, static_cast<ULONG>(length));
}

// One record serves as input and output, so the driver's results replace the request. True means
// that the request was carried out by the system; the device's own verdict is in the record's SCSI
// status, which the caller has to check as well.
bool WindowsPlatform::ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) {
  DWORD returned = 0;
  return DeviceIoControl(AsHandle(device), IOCTL_SCSI_PASS_THROUGH_DIRECT, record, sizeof *record,
                         record, sizeof *record, &returned, nullptr) != 0;
}

// Moveable memory is known by a handle, not an address, so the block is locked to get a fixed
// pointer, and the map keeps the handle for FreeTransferBuffer. The block starts zeroed; null
// means that allocation or locking failed.
void* WindowsPlatform::AllocateTransferBuffer(std::size_t length) {
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length);
  if (!memory) return nullptr;
  void* locked = LocalLock(memory);
  if (!locked) {
    LocalFree(memory);
    return nullptr;
  }
  std::lock_guard guard(buffersMutex_);
  buffers_[locked] = memory;
  return locked;
}

void WindowsPlatform::FreeTransferBuffer(void* buffer) {
  HGLOBAL memory = nullptr;
  {
    // The entry is erased before the memory is released. In the other order, another thread could
    // be given the same address in between, and its new entry would be the one erased. Null, an
    // unknown address or a second free finds no entry and does nothing.
    std::lock_guard guard(buffersMutex_);
    const auto found = buffers_.find(buffer);
    if (found == buffers_.end()) return;
    memory = found->second;
    buffers_.erase(found);
  }
  GlobalUnlock(memory);
  LocalFree(memory);
}

// --- HID walk ---

bool WindowsPlatform::BindHid() {
  if (Hid()) return true;
  // The table is filled privately and published by a single release store, which pairs with the
  // acquire load in Hid(): a thread sees either null or a complete table.
  auto* bound = new HidEntryPoints;
  // Each step runs only if those before it succeeded, so after a failure the later library handles
  // are still null and the cleanup can tell what was loaded.
  bool ok = (bound->setupApi = LoadSystemLibrary("SetupApi.dll")) != nullptr;
  ok = ok && Bind(bound->setupApi, "SetupDiGetClassDevsA", &bound->SetupDiGetClassDevsA) &&
       Bind(bound->setupApi, "SetupDiEnumDeviceInterfaces", &bound->SetupDiEnumDeviceInterfaces) &&
       Bind(bound->setupApi, "SetupDiGetDeviceInterfaceDetailA",
            &bound->SetupDiGetDeviceInterfaceDetailA) &&
       Bind(bound->setupApi, "SetupDiDestroyDeviceInfoList", &bound->SetupDiDestroyDeviceInfoList);
  ok = ok && (bound->hid = LoadSystemLibrary("hid.dll")) != nullptr;
  ok = ok && Bind(bound->hid, "HidD_GetHidGuid", &bound->HidD_GetHidGuid) &&
       Bind(bound->hid, "HidD_GetAttributes", &bound->HidD_GetAttributes) &&
       Bind(bound->hid, "HidD_GetPreparsedData", &bound->HidD_GetPreparsedData) &&
       Bind(bound->hid, "HidP_GetCaps", &bound->HidP_GetCaps) &&
       Bind(bound->hid, "HidD_FreePreparsedData", &bound->HidD_FreePreparsedData) &&
       Bind(bound->hid, "HidD_SetFeature", &bound->HidD_SetFeature) &&
       Bind(bound->hid, "HidD_GetFeature", &bound->HidD_GetFeature);
  if (!ok) {
    // Nothing half-bound stays behind; the next walk tries again from the start.
    if (bound->hid) FreeLibrary(bound->hid);
    if (bound->setupApi) FreeLibrary(bound->setupApi);
    delete bound;
    return false;
  }
  // Kept for the life of the process, as the libraries are.
  hid_.store(bound, std::memory_order_release);
  return true;
}

// A set that is returned owns both the system's list and the heap pair, and has to be given back
// through CloseHidInterfaceSet. DIGCF_PRESENT leaves out devices that are known to the system but
// not plugged in.
InterfaceSet WindowsPlatform::OpenHidInterfaceSet() {
  if (!Hid()) return kNoInterfaceSet;
  GUID guid{};
  Hid()->HidD_GetHidGuid(&guid);
  const HDEVINFO set =
      Hid()->SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE || set == nullptr) return kNoInterfaceSet;
  // The set and the class it was made for travel together through the walk.
  auto* walk = new std::pair<HDEVINFO, GUID>(set, guid);
  return reinterpret_cast<InterfaceSet>(walk);
}

// Members count from 0. False ends the enumeration but also reports a member whose path could not
// be read; the path is left as it was in both cases.
bool WindowsPlatform::HidInterfacePath(InterfaceSet set, std::uint32_t member, std::string* path) {
  const auto* walk = reinterpret_cast<const std::pair<HDEVINFO, GUID>*>(set);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!Hid()->SetupDiEnumDeviceInterfaces(walk->first, nullptr, &walk->second, member, &data)) {
    return false;
  }
  DWORD size = 0;
  // This first call is expected to fail, since it offers no buffer; it is made for the size it
  // stores. If it fails for another reason, the size stays 0 and the next test catches it.
  Hid()->SetupDiGetDeviceInterfaceDetailA(walk->first, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
  // One byte more than asked for, cleared, so that the path always ends in a NUL even if the
  // system fills the record to the last byte.
  auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::calloc(1, size + 1));
  if (!detail) return false;
  // This is the size of the fixed structure, 8, not of the allocation; the call rejects any other
  // value.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  const bool read =
      Hid()->SetupDiGetDeviceInterfaceDetailA(walk->first, &data, detail, size, nullptr, nullptr);
  if (read) path->assign(detail->DevicePath);
  std::free(detail);
  return read;
}

void WindowsPlatform::CloseHidInterfaceSet(InterfaceSet set) {
  auto* walk = reinterpret_cast<std::pair<HDEVINFO, GUID>*>(set);
  if (!walk) return;
  // The table is bound here, because a set exists only after OpenHidInterfaceSet found it so.
  Hid()->SetupDiDestroyDeviceInfoList(walk->first);
  delete walk;
}

// --- registry fallback ---

bool WindowsPlatform::OpenHidClassRegistryKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHidClassKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  // The key is kept for the calling thread alone, so the enumeration and the close have to run on
  // the thread that opened it.
  t_hidClassKey = key;
  return true;
}

bool WindowsPlatform::HidClassRegistrySubkey(std::uint32_t index, std::size_t capacity,
                                             std::string* name) {
  if (!t_hidClassKey || capacity == 0) return false;
  std::string buffer(capacity, '\0');
  // The length goes in as the capacity including the NUL and comes back as the name's length
  // without it: with capacity 16 and a 5-character name it returns as 5, and the buffer is cut to
  // 5. A name that does not fit fails like the end of the list.
  DWORD length = static_cast<DWORD>(capacity);
  if (RegEnumKeyExA(t_hidClassKey, index, buffer.data(), &length, nullptr, nullptr, nullptr,
                    nullptr) != ERROR_SUCCESS) {
    return false;
  }
  buffer.resize(length < capacity ? length : capacity - 1);
  *name = std::move(buffer);
  return true;
}

void WindowsPlatform::CloseHidClassRegistryKey() {
  if (t_hidClassKey) RegCloseKey(t_hidClassKey);
  // Clearing the key makes a second close harmless and lets a later enumeration return false
  // instead of using a closed key.
  t_hidClassKey = nullptr;
}

// --- drives ---

std::uint32_t WindowsPlatform::LogicalDriveStrings(char* buffer, std::uint32_t size) {
  // The result is the length without the final NUL, the size needed if the buffer is too small, or
  // 0 on failure, so a result larger than the size means that the buffer holds no list.
  return GetLogicalDriveStringsA(size, buffer);
}

unsigned WindowsPlatform::GetDriveType(const char* designator) {
  return GetDriveTypeA(designator);
}

unsigned WindowsPlatform::SetErrorMode(unsigned mode) {
  // The mode belongs to the whole process; the previous one is returned so that the caller can
  // restore it.
  return ::SetErrorMode(mode);
}

bool WindowsPlatform::GetDiskGeometry(const char* designator, DiskGeometry* geometry) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(designator, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &totalClusters)) {
    return false;
  }
  // The four values are written only on success. Their product can exceed 32 bits: 8 sectors of
  // 512 bytes in 1,048,576 clusters already make 2^32 bytes.
  geometry->sectorsPerCluster = sectorsPerCluster;
  geometry->bytesPerSector = bytesPerSector;
  geometry->freeClusters = freeClusters;
  geometry->totalClusters = totalClusters;
  return true;
}

// --- named locks ---

// No handle comes back when another kind of object holds the name (ERROR_INVALID_HANDLE) or
// its owner keeps us out (ERROR_ACCESS_DENIED); the caller then fails instead of going on
// unexcluded.
LockHandle WindowsPlatform::CreateNamedLock(const char* name) {
  // A count of 1 out of 1 creates the lock free. If the name exists already, the existing
  // semaphore is opened and its current count stands. A semaphore has no owning thread: a holder
  // that waits again blocks, and another thread may do the release.
  return reinterpret_cast<LockHandle>(CreateSemaphoreA(nullptr, 1, 1, name));
}

bool WindowsPlatform::WaitNamedLock(LockHandle lock) {
  // The wait has no time limit, so false means that the wait itself failed and the lock is not
  // held.
  return WaitForSingleObject(AsHandle(lock), INFINITE) == WAIT_OBJECT_0;
}

void WindowsPlatform::ReleaseNamedLock(LockHandle lock) {
  // This is to follow a successful wait. The maximum of 1 makes a surplus release fail without
  // letting two holders in.
  ReleaseSemaphore(AsHandle(lock), 1, nullptr);
}

void WindowsPlatform::CloseNamedLock(LockHandle lock) {
  // Closing the handle does not release the lock, so a holder has to call ReleaseNamedLock first.
  CloseHandle(AsHandle(lock));
}

std::int64_t WindowsPlatform::CalendarTimeSeconds() {
  // This is wall-clock time, which can jump either way when the system clock is set; -1 means that
  // the time is not available.
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel
