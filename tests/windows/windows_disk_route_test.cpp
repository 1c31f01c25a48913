// SPDX-License-Identifier: BSD-2-Clause
// The Win32 platform's drive and SCSI calls, reached through the platform seam: the program's
// own import slots for the kernel32 calls the platform makes are pointed at a stand-in backed
// by an emulated machine, so that FindU, IsUReadOnly and the U-disk route run the real
// WindowsPlatform code, and every argument it hands to the system is seen as the system would.
// First: it brings in windows.h without its GetDriveType macro, which would rename the
// platform interface's member of that name.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"
#include "emulator/machine.h"
#include "platform/windows/windows_platform.h"
#include "quorbel.h"
#include "support/key_disk_record.h"

namespace quorbel {
namespace {

// The import slot of `function` from `dll` in this program's import table.
void** ImportSlot(const char* dll, const char* function) {
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// Points one import slot elsewhere for its lifetime.
class ImportHook {
 public:
  ImportHook(const char* function, void* replacement)
      : slot_(ImportSlot("KERNEL32.dll", function)) {
    if (!slot_) return;
    original_ = Write(replacement);
  }
  ~ImportHook() {
    if (slot_) Write(original_);
  }
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;
  bool ok() const { return slot_ != nullptr; }
  template <typename Function>
  Function original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  void* Write(void* value) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    void* previous = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    return previous;
  }
  void** slot_;
  void* original_ = nullptr;
};

template <typename Function>
void* AsPointer(Function f) {
  return reinterpret_cast<void*>(f);
}

// What the platform handed to the system.
struct Opened {
  std::string path;
  DWORD access, share, disposition;
};
struct IoControl {
  DWORD code;
  bool sameBuffer;
  DWORD inSize, outSize;
  bool countGiven, overlapped;
  std::vector<std::uint8_t> record;  // the 96 bytes as handed over
};

// The stand-in system: the emulated machine's drives, with every call recorded.
struct FakeSystem {
  emu::Machine machine;
  std::map<HANDLE, emu::MachineId> handles;
  std::vector<Opened> opened;
  std::vector<IoControl> ioControls;
  std::vector<std::string> typeQueries, geometryQueries;
  std::vector<UINT> errorModes;
  std::vector<UINT> allocationFlags;
  std::set<HGLOBAL> lockedBuffers;
  int freed = 0;
  UINT errorMode = 0;
  std::uintptr_t nextHandle = 0x5A000000;
};
FakeSystem* g_system = nullptr;
ImportHook* g_createFile = nullptr;
ImportHook* g_closeHandle = nullptr;

std::string Designator(LPCSTR root) {
  return std::string(root, std::min<std::size_t>(2, std::strlen(root)));
}

DWORD WINAPI FakeGetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
  std::string list;
  for (const std::string& d : g_system->machine.LogicalDriveStrings())
    list += d + "\\" + std::string(1, '\0');
  if (list.size() + 1 > size) return static_cast<DWORD>(list.size() + 1);
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  return static_cast<DWORD>(list.size());
}

UINT WINAPI FakeGetDriveTypeA(LPCSTR root) {
  g_system->typeQueries.push_back(root);
  return g_system->machine.GetDriveType(Designator(root));
}

BOOL WINAPI FakeGetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                  LPDWORD freeClusters, LPDWORD totalClusters) {
  g_system->geometryQueries.push_back(root);
  DiskGeometry g;
  if (!g_system->machine.GetDiskGeometry(Designator(root), &g)) return FALSE;
  *sectorsPerCluster = g.sectorsPerCluster;
  *bytesPerSector = g.bytesPerSector;
  *freeClusters = g.freeClusters;
  *totalClusters = g.totalClusters;
  return TRUE;
}

UINT WINAPI FakeSetErrorMode(UINT mode) {
  g_system->errorModes.push_back(mode);
  const UINT previous = g_system->errorMode;
  g_system->errorMode = mode;
  return previous;
}

HANDLE WINAPI FakeCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
  const std::string p = path;
  if (p.rfind("\\\\.\\", 0) != 0 || p.size() != 6) {
    return g_createFile->original<decltype(&CreateFileA)>()(path, access, share, sa, disposition,
                                                            flags, templateFile);
  }
  g_system->opened.push_back({p, access, share, disposition});
  const emu::MachineId id = g_system->machine.OpenDevice(p);
  if (id == emu::kNoId) return INVALID_HANDLE_VALUE;
  const HANDLE handle = reinterpret_cast<HANDLE>(g_system->nextHandle += 4);
  g_system->handles[handle] = id;
  return handle;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  const auto found = g_system->handles.find(handle);
  if (found == g_system->handles.end()) {
    return g_closeHandle->original<decltype(&CloseHandle)>()(handle);
  }
  g_system->machine.CloseDevice(found->second);
  g_system->handles.erase(found);
  return TRUE;
}

BOOL WINAPI FakeDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  const auto found = g_system->handles.find(handle);
  if (found == g_system->handles.end() || !in || inSize < sizeof(ScsiPassThroughRecord)) {
    return FALSE;
  }
  auto* record = static_cast<ScsiPassThroughRecord*>(in);
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  g_system->ioControls.push_back({code, in == out, inSize, outSize, returned != nullptr,
                                  overlapped != nullptr,
                                  std::vector<std::uint8_t>(bytes, bytes + inSize)});
  if (code != 0x4D014 || in != out || outSize != inSize) return FALSE;
  ScsiPassThroughDirect& sptd = record->sptd;
  emu::ScsiRequest request;
  request.cdb.assign(sptd.Cdb, sptd.Cdb + std::min<std::size_t>(sptd.CdbLength, 16));
  request.dataIn = sptd.DataIn;
  request.length = sptd.DataTransferLength;
  auto* data = static_cast<std::uint8_t*>(sptd.DataBuffer);
  if (sptd.DataIn == kScsiDataOut) request.dataOut.assign(data, data + sptd.DataTransferLength);
  emu::ScsiReply reply;
  if (!g_system->machine.ScsiPassThrough(found->second, request, &reply)) return FALSE;
  sptd.ScsiStatus = reply.status;
  if (sptd.DataIn == kScsiDataIn) {
    const std::size_t n = std::min<std::size_t>(reply.dataIn.size(), sptd.DataTransferLength);
    std::memcpy(data, reply.dataIn.data(), n);
  }
  if (returned) *returned = sizeof(ScsiPassThroughDirect);
  return TRUE;
}

ImportHook* g_globalAlloc = nullptr;
ImportHook* g_localLock = nullptr;
ImportHook* g_globalUnlock = nullptr;
ImportHook* g_localFree = nullptr;

HGLOBAL WINAPI FakeGlobalAlloc(UINT flags, SIZE_T size) {
  g_system->allocationFlags.push_back(flags);
  return g_globalAlloc->original<decltype(&GlobalAlloc)>()(flags, size);
}
LPVOID WINAPI FakeLocalLock(HLOCAL memory) {
  g_system->lockedBuffers.insert(memory);
  return g_localLock->original<decltype(&LocalLock)>()(memory);
}
BOOL WINAPI FakeGlobalUnlock(HGLOBAL memory) {
  g_system->lockedBuffers.erase(memory);
  return g_globalUnlock->original<decltype(&GlobalUnlock)>()(memory);
}
HLOCAL WINAPI FakeLocalFree(HLOCAL memory) {
  ++g_system->freed;
  return g_localFree->original<decltype(&LocalFree)>()(memory);
}

class WindowsDiskRoute : public testing::Test {
 protected:
  WindowsDiskRoute()
      : hooks_{{"GetLogicalDriveStringsA", AsPointer(&FakeGetLogicalDriveStringsA)},
               {"GetDriveTypeA", AsPointer(&FakeGetDriveTypeA)},
               {"GetDiskFreeSpaceA", AsPointer(&FakeGetDiskFreeSpaceA)},
               {"SetErrorMode", AsPointer(&FakeSetErrorMode)},
               {"CreateFileA", AsPointer(&FakeCreateFileA)},
               {"CloseHandle", AsPointer(&FakeCloseHandle)},
               {"DeviceIoControl", AsPointer(&FakeDeviceIoControl)},
               {"GlobalAlloc", AsPointer(&FakeGlobalAlloc)},
               {"LocalLock", AsPointer(&FakeLocalLock)},
               {"GlobalUnlock", AsPointer(&FakeGlobalUnlock)},
               {"LocalFree", AsPointer(&FakeLocalFree)}} {
    g_system = &system_;
    g_createFile = &hooks_[4];
    g_closeHandle = &hooks_[5];
    g_globalAlloc = &hooks_[7];
    g_localLock = &hooks_[8];
    g_globalUnlock = &hooks_[9];
    g_localFree = &hooks_[10];
    previous_ = SetPlatformOverride(&platform_);

    // C: a fixed disk; E: a key disk; F: a removable disk of the key-disk geometry that answers
    // INQUIRY as some other device.
    key_ = system_.machine.AddFactoryKey();
    emu::DriveSpec fixed;
    fixed.letter = 'C';
    fixed.type = kDriveFixed;
    fixed.totalClusters = 1000000;
    fixed.sectorsPerCluster = 8;
    system_.machine.AddDrive(fixed);
    emu::DriveSpec keyDisk;
    keyDisk.letter = 'E';
    keyDisk.key = key_;
    system_.machine.AddDrive(keyDisk);
    emu::DriveSpec other;
    other.letter = 'F';
    other.inquiry[32] = '9';
    system_.machine.AddDrive(other);
  }

  ~WindowsDiskRoute() override {
    SetPlatformOverride(previous_);
    g_system = nullptr;
  }

  void SetUp() override {
    for (const ImportHook& hook : hooks_) ASSERT_TRUE(hook.ok());
  }

  // The 96 bytes of pass-through request `i` as the platform handed them to the system.
  ScsiPassThroughRecord Record(std::size_t i) const {
    ScsiPassThroughRecord record;
    std::memcpy(&record, system_.ioControls.at(i).record.data(), sizeof record);
    return record;
  }

  FakeSystem system_;
  ImportHook hooks_[11];
  WindowsPlatform platform_;
  Platform* previous_ = nullptr;
  int key_ = 0;
};

// Every request: the control code, one 96-byte record as input and output, a count of bytes
// returned, no overlapped I/O; the record's fixed fields as the key disk expects them.
void ExpectPassThroughForm(const IoControl& call, const ScsiPassThroughRecord& record) {
  EXPECT_EQ(call.code, 0x4D014u);
  EXPECT_TRUE(call.sameBuffer);
  EXPECT_EQ(call.inSize, 96u);
  EXPECT_EQ(call.outSize, 96u);
  EXPECT_TRUE(call.countGiven);
  EXPECT_FALSE(call.overlapped);
  test::ExpectTheKeyDiskRecordForm(record.sptd);
  EXPECT_EQ(record.sptd.ScsiStatus, 0);
}

TEST_F(WindowsDiskRoute, FindUWalksTheDrivesThroughTheSystemsCalls) {
  char path[8];
  std::memset(path, 'x', sizeof path);
  ASSERT_EQ(FindU(0, path), RC_OK);
  EXPECT_STREQ(path, "\\\\.\\E:");

  // From the last drive to the first, each asked for by its designator, up to the find.
  EXPECT_EQ(system_.typeQueries, (std::vector<std::string>{"F:", "E:"}));
  EXPECT_EQ(system_.geometryQueries, (std::vector<std::string>{"F:", "E:"}));
  // Critical-error dialogs off around each geometry query, the previous mode put back.
  EXPECT_EQ(system_.errorModes,
            (std::vector<UINT>{SEM_FAILCRITICALERRORS, 0, SEM_FAILCRITICALERRORS, 0}));
  ASSERT_EQ(system_.opened.size(), 2u);
  for (const Opened& o : system_.opened) {
    EXPECT_EQ(o.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE)) << o.path;
    EXPECT_EQ(o.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE)) << o.path;
    EXPECT_EQ(o.disposition, static_cast<DWORD>(OPEN_EXISTING)) << o.path;
  }
  EXPECT_EQ(system_.opened[0].path, "\\\\.\\F:");
  EXPECT_EQ(system_.opened[1].path, "\\\\.\\E:");
  EXPECT_TRUE(system_.handles.empty()) << "every drive opened is closed";

  ASSERT_EQ(system_.ioControls.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ScsiPassThroughRecord record = Record(i);
    ExpectPassThroughForm(system_.ioControls[i], record);
    EXPECT_EQ(record.sptd.CdbLength, 6);
    EXPECT_EQ(record.sptd.DataIn, kScsiDataIn);
    EXPECT_EQ(record.sptd.DataTransferLength, 36u);
    const std::uint8_t inquiry[16] = {0x12, 0, 0, 0, 0x24, 0};
    EXPECT_EQ(std::memcmp(record.sptd.Cdb, inquiry, 16), 0);
  }

  // Past the only key disk the walk reaches C:, whose geometry rules it out unopened.
  system_.typeQueries.clear();
  system_.geometryQueries.clear();
  system_.opened.clear();
  EXPECT_EQ(FindU(1, path), RC_NO_KEY);
  EXPECT_EQ(std::string(path, 8), std::string(8, '\0'));
  EXPECT_EQ(system_.typeQueries, (std::vector<std::string>{"F:", "E:", "C:"}));
  EXPECT_EQ(system_.geometryQueries, (std::vector<std::string>{"F:", "E:", "C:"}));
  EXPECT_EQ(system_.opened.size(), 2u);
}

TEST_F(WindowsDiskRoute, IsUReadOnlyReadsTheModeSenseHeader) {
  const struct {
    bool writeProtected;
    int flag;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    system_.machine.key(key_).state.diskWriteProtected = c.writeProtected;
    system_.ioControls.clear();
    int flag = 7;
    ASSERT_EQ(IsUReadOnly(&flag, "E:"), RC_OK);
    EXPECT_EQ(flag, c.flag);
    ASSERT_EQ(system_.ioControls.size(), 1u);
    const ScsiPassThroughRecord record = Record(0);
    ExpectPassThroughForm(system_.ioControls[0], record);
    EXPECT_EQ(record.sptd.DataIn, kScsiDataIn);
    EXPECT_EQ(record.sptd.DataTransferLength, 12u);
    const std::uint8_t modeSense[16] = {0x1A, 0, 0x3F, 0, 0x0C, 0};
    EXPECT_EQ(std::memcmp(record.sptd.Cdb, modeSense, 16), 0);
  }
  int flag = 7;
  EXPECT_EQ(IsUReadOnly(&flag, "G:"), RC_NOT_KEY_DISK);
  EXPECT_EQ(flag, 7);
}

TEST_F(WindowsDiskRoute, CommandsOverTheKeyDiskTakeTwoPhasesAndAMoveableDataInBuffer) {
  int version = -1;
  ASSERT_EQ(NT_GetIDVersion(&version, "\\\\.\\E:"), RC_OK);
  EXPECT_EQ(version, system_.machine.key(key_).state.version);

  ASSERT_EQ(system_.ioControls.size(), 2u);
  const ScsiPassThroughRecord out = Record(0);
  ExpectPassThroughForm(system_.ioControls[0], out);
  EXPECT_EQ(out.sptd.DataIn, kScsiDataOut);
  EXPECT_EQ(out.sptd.CdbLength, 16);
  const std::uint32_t l = out.sptd.DataTransferLength;
  const std::uint8_t outCdb[16] = {0xDD, 0xFE, 0, static_cast<std::uint8_t>(l & 0xFF),
                                   static_cast<std::uint8_t>(l >> 8)};
  EXPECT_EQ(std::memcmp(out.sptd.Cdb, outCdb, 16), 0);

  const ScsiPassThroughRecord in = Record(1);
  ExpectPassThroughForm(system_.ioControls[1], in);
  EXPECT_EQ(in.sptd.DataIn, kScsiDataIn);
  EXPECT_EQ(in.sptd.CdbLength, 16);
  const std::uint32_t n = in.sptd.DataTransferLength;
  const std::uint8_t inCdb[16] = {
      0xD1, 0xFE, 0, 0, 0, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
  EXPECT_EQ(std::memcmp(in.sptd.Cdb, inCdb, 16), 0);

  // The data-in buffer: moveable, zero-filled global memory, locked for the transfer, then
  // unlocked and freed.
  EXPECT_EQ(system_.allocationFlags, (std::vector<UINT>{GMEM_MOVEABLE | GMEM_ZEROINIT}));
  EXPECT_TRUE(system_.lockedBuffers.empty());
  EXPECT_EQ(system_.freed, 1);
  EXPECT_TRUE(system_.handles.empty());
}

TEST_F(WindowsDiskRoute, AFailedDataInPhaseIsASendFailure) {
  system_.machine.ScsiStatusFor(0xD1, emu::kScsiCheckCondition);
  int version = -1;
  EXPECT_EQ(NT_GetIDVersion(&version, "\\\\.\\E:"), RC_SEND_FAILED);
  EXPECT_EQ(version, -1);
  EXPECT_EQ(system_.freed, 1) << "the data-in buffer is freed on failure too";
  EXPECT_TRUE(system_.handles.empty());
}

}  // namespace
}  // namespace quorbel
