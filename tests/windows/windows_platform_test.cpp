// SPDX-License-Identifier: BSD-2-Clause
// The Win32 platform's own calls, under wine: the pass-through record against the system's
// SCSI_PASS_THROUGH_DIRECT, the named locks, the drive calls and the transfer buffers.
#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

namespace quorbel {
namespace {

TEST(WindowsRecord, MatchesTheSystemsPassThroughRecordFieldByField) {
  struct Field {
    const char* name;
    std::size_t ours;
    std::size_t system;
    std::size_t ourSize;
    std::size_t systemSize;
  };
#define QUORBEL_FIELD(f)                                                           \
  Field {                                                                          \
#f, offsetof(ScsiPassThroughDirect, f), offsetof(SCSI_PASS_THROUGH_DIRECT, f), \
        sizeof(ScsiPassThroughDirect::f), sizeof(SCSI_PASS_THROUGH_DIRECT::f)      \
  }
  const Field fields[] = {QUORBEL_FIELD(Length),
                          QUORBEL_FIELD(ScsiStatus),
                          QUORBEL_FIELD(PathId),
                          QUORBEL_FIELD(TargetId),
                          QUORBEL_FIELD(Lun),
                          QUORBEL_FIELD(CdbLength),
                          QUORBEL_FIELD(SenseInfoLength),
                          QUORBEL_FIELD(DataIn),
                          QUORBEL_FIELD(DataTransferLength),
                          QUORBEL_FIELD(TimeOutValue),
                          QUORBEL_FIELD(DataBuffer),
                          QUORBEL_FIELD(SenseInfoOffset),
                          QUORBEL_FIELD(Cdb)};
#undef QUORBEL_FIELD
  for (const Field& f : fields) {
    EXPECT_EQ(f.ours, f.system) << f.name;
    EXPECT_EQ(f.ourSize, f.systemSize) << f.name;
  }
  EXPECT_EQ(sizeof(ScsiPassThroughDirect), sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT), 56u);
  EXPECT_EQ(offsetof(ScsiPassThroughRecord, Filler), 56u);
  EXPECT_EQ(offsetof(ScsiPassThroughRecord, SenseBuffer), 60u);
  EXPECT_EQ(sizeof(ScsiPassThroughRecord), 96u);
  EXPECT_EQ(static_cast<unsigned long>(IOCTL_SCSI_PASS_THROUGH_DIRECT), 0x4D014ul);
}

class WindowsPlatformTest : public testing::Test {
 protected:
  WindowsPlatform platform_;
};

TEST_F(WindowsPlatformTest, TwoHandlesOfOneNameAreOneLock) {
  const std::string name = "quorbel-platform-test-" + std::to_string(GetCurrentProcessId());
  const LockHandle first = platform_.CreateNamedLock(name.c_str());
  const LockHandle second = platform_.CreateNamedLock(name.c_str());
  ASSERT_NE(first, kNoLock);
  ASSERT_NE(second, kNoLock);
  EXPECT_NE(first, second);

  platform_.WaitNamedLock(first);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(second), 0),
            static_cast<DWORD>(WAIT_TIMEOUT));
  platform_.ReleaseNamedLock(first);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(second), 0),
            static_cast<DWORD>(WAIT_OBJECT_0));
  platform_.ReleaseNamedLock(second);
  // The count stays at most 1: a release beyond it changes nothing.
  platform_.ReleaseNamedLock(second);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(first), 0),
            static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(second), 0),
            static_cast<DWORD>(WAIT_TIMEOUT));
  platform_.ReleaseNamedLock(first);
  platform_.CloseNamedLock(first);
  platform_.CloseNamedLock(second);
}

// Another kind of object holding the lock's name, or a wait that fails: no lock, so that the
// call fails instead of going on unexcluded.
TEST_F(WindowsPlatformTest, ANameHeldByAnotherObjectOrAFailedWaitIsNoLock) {
  const std::string name = "quorbel-platform-squat-" + std::to_string(GetCurrentProcessId());
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(platform_.CreateNamedLock(name.c_str()), kNoLock);
  CloseHandle(squatter);

  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(closed, nullptr);
  CloseHandle(closed);
  EXPECT_FALSE(platform_.WaitNamedLock(reinterpret_cast<LockHandle>(closed)));
}

TEST_F(WindowsPlatformTest, DriveCallsSeeThePrefixsDrives) {
  char roots[1024] = {};
  const std::uint32_t length = platform_.LogicalDriveStrings(roots, sizeof roots);
  ASSERT_GE(length, 4u);
  ASSERT_EQ(length % 4, 0u);
  EXPECT_EQ(std::string(roots, 4), std::string("C:\\\0", 4));
  EXPECT_EQ(platform_.GetDriveType("C:\\"), static_cast<unsigned>(kDriveFixed));

  DiskGeometry geometry;
  EXPECT_TRUE(platform_.GetDiskGeometry("C:\\", &geometry));
  EXPECT_GT(geometry.totalClusters, 0u);
  EXPECT_GT(geometry.bytesPerSector, 0u);
  EXPECT_FALSE(platform_.GetDiskGeometry("Q:\\", &geometry));

  const unsigned previous = platform_.SetErrorMode(kSemFailCriticalErrors);
  EXPECT_EQ(platform_.SetErrorMode(previous) & kSemFailCriticalErrors, kSemFailCriticalErrors);
}

TEST_F(WindowsPlatformTest, DevicesThatCannotBeOpenedOrPassNothingThrough) {
  EXPECT_EQ(platform_.OpenDevice("\\\\.\\pipe\\quorbel-no-such-device"), kNoDevice);
  EXPECT_EQ(platform_.OpenDevice("Q:\\no\\such\\file"), kNoDevice);

  // A plain file opens, but is no SCSI device: the pass-through request fails.
  char dir[MAX_PATH] = {};
  char file[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameA(dir, "qrb", 0, file), 0u);
  const DeviceHandle device = platform_.OpenDevice(file);
  ASSERT_NE(device, kNoDevice);
  std::uint8_t data[36] = {};
  ScsiPassThroughRecord record;
  std::memset(&record, 0, sizeof record);
  record.sptd.Length = sizeof record.sptd;
  record.sptd.CdbLength = 6;
  record.sptd.DataIn = kScsiDataIn;
  record.sptd.DataTransferLength = sizeof data;
  record.sptd.DataBuffer = data;
  record.sptd.Cdb[0] = 0x12;
  record.sptd.Cdb[4] = sizeof data;
  EXPECT_FALSE(platform_.ScsiPassThrough(device, &record));
  platform_.CloseDevice(device);
  DeleteFileA(file);
}

TEST_F(WindowsPlatformTest, TransferBuffersAreZeroFilledAndFreedOnce) {
  for (std::size_t length : {std::size_t{1}, std::size_t{36}, std::size_t{4096}}) {
    auto* buffer = static_cast<std::uint8_t*>(platform_.AllocateTransferBuffer(length));
    ASSERT_NE(buffer, nullptr);
    for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(buffer[i], 0) << i;
    std::memset(buffer, 0xEE, length);
    platform_.FreeTransferBuffer(buffer);
    // A pointer that is not (or no longer) a transfer buffer is left alone.
    platform_.FreeTransferBuffer(buffer);
  }
  platform_.FreeTransferBuffer(nullptr);
}

TEST_F(WindowsPlatformTest, CalendarTimeIsTheSystemClock) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = platform_.CalendarTimeSeconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::time(nullptr));
}

}  // namespace
}  // namespace quorbel
