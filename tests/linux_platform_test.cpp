// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "linux_test_files.h"
#include "platform/linux/sg_io.h"

namespace quorbel {
namespace {

using test::TempDir;
using test::WriteFile;

// --- drive designators ---

TEST(DriveDesignators, EveryLetterFromCToZMapsToOneDiskAndBack) {
  // The letter's distance from C picks the last character of the disk name: C gives sda, E gives
  // sdc, and Z, 23 letters on, gives sdx. The round trip must come back to the starting letter for
  // all 24.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string designator{letter, ':'};
    const auto disk = DiskNameForDrive(designator);
    // Asserted rather than expected because the next line dereferences the optional.
    ASSERT_TRUE(disk.has_value()) << designator;
    EXPECT_EQ(DriveLetterForDisk(*disk), letter);
  }
  EXPECT_EQ(DiskNameForDrive("C:"), "sda");
  EXPECT_EQ(DiskNameForDrive("Z:"), "sdx");
  // Case does not matter, and one trailing backslash is accepted. E is two letters after C, so
  // both spellings give sdc.
  EXPECT_EQ(DiskNameForDrive("e:"), "sdc");
  EXPECT_EQ(DiskNameForDrive("E:\\"), "sdc");
}

TEST(DriveDesignators, TextsThatNameNoDisk) {
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so they catch a range check that is off
  // by one. One trailing backslash is allowed but two are not, and the device path form with its
  // prefix is no designator here.
  for (const char* text :
       {"A:", "B:", "a:", "", "E", "EE", "E:x", "E:\\\\", "\\\\.\\E:", "@:", "[:", "1:"}) {
    EXPECT_FALSE(DiskNameForDrive(text).has_value()) << text;
  }
  // The name sdy is the first one past Z:. The others fail on their form: two letters, a partition
  // number, another prefix, no letter, or an upper case letter.
  for (const char* name : {"sdy", "sdz", "sdaa", "sda1", "hda", "sd", "sdA"}) {
    EXPECT_FALSE(DriveLetterForDisk(name).has_value()) << name;
  }
}

// --- the fake machine: sysfs and /dev in a temporary folder ---

class FakeMachine : public testing::Test {
 protected:
  // The newline copies the way sysfs ends an attribute. WriteFile creates the parent folders, so
  // this call alone makes the disk's class/block entry, but it makes no node in /dev; a test that
  // needs one writes it itself.
  void AddDisk(const std::string& name, const std::string& removable) {
    WriteFile(sys_ / ("class/block/" + name + "/removable"), removable + "\n");
  }
  // The link from disk to generic node is the folder name under device/scsi_generic. The node
  // itself is an empty plain file, so it can be opened but cannot carry out a SCSI request.
  void AddGenericNode(const std::string& disk, const std::string& sg) {
    std::filesystem::create_directories(sys_ /
                                        ("class/block/" + disk + "/device/scsi_generic/" + sg));
    WriteFile(dev_ / sg, "");
  }
  void AddHidraw(const std::string& name) {
    std::filesystem::create_directories(sys_ / ("class/hidraw/" + name));
    WriteFile(dev_ / name, "");
  }

  // The order of these members matters: sys_ and dev_ are built from root_, and platform_ from all
  // three. Destruction runs the other way, so the platform is gone before the folder is removed.
  TempDir root_;
  std::filesystem::path sys_ = root_.path() / "sys";
  std::filesystem::path dev_ = root_.path() / "dev";
  LinuxPlatform platform_{sys_.string(), dev_.string(), root_.path().string()};
};

// --- HID walk ---

TEST_F(FakeMachine, HidWalkFollowsTheNumberOfEachInterface) {
  // Added out of order, and with a two-digit number: sorting by text would put hidraw10 before
  // hidraw2, while the expected order is 0, 2, 9, 10.
  for (const char* name : {"hidraw10", "hidraw2", "hidraw9", "hidraw0"}) AddHidraw(name);
  // The first folder has the prefix but no number, the second a number but another prefix. Neither
  // may appear in the set.
  std::filesystem::create_directories(sys_ / "class/hidraw/hidrawx");
  std::filesystem::create_directories(sys_ / "class/hidraw/other3");

  const InterfaceSet set = platform_.OpenHidInterfaceSet();
  ASSERT_NE(set, kNoInterfaceSet);
  AddHidraw("hidraw3");  // arrives after the walk began: not in this set
  std::vector<std::string> paths;
  std::string path;
  // Members are numbered from 0 without gaps, so the first false return marks the end of the set.
  for (std::uint32_t member = 0; platform_.HidInterfacePath(set, member, &path); ++member) {
    paths.push_back(path);
  }
  platform_.CloseHidInterfaceSet(set);
  const std::string dev = dev_.string();
  EXPECT_EQ(paths, (std::vector<std::string>{dev + "/hidraw0", dev + "/hidraw2", dev + "/hidraw9",
                                             dev + "/hidraw10"}));
}

TEST_F(FakeMachine, HidWalkWithoutTheClassFolderIsAnEmptySet) {
  // Nothing has been created under sys_ yet. A missing class folder counts as "no devices" and
  // still gives a real handle that has to be closed, unlike kNoInterfaceSet, which reports a
  // failure.
  const InterfaceSet set = platform_.OpenHidInterfaceSet();
  ASSERT_NE(set, kNoInterfaceSet);
  // The marker text shows that a failed lookup leaves the caller's string alone.
  std::string path = "untouched";
  EXPECT_FALSE(platform_.HidInterfacePath(set, 0, &path));
  EXPECT_EQ(path, "untouched");
  platform_.CloseHidInterfaceSet(set);
}

TEST_F(FakeMachine, HidWalkOverAnUnreadableClassFolderMakesNoSet) {
  // The name exists but cannot be listed as a folder. That is an error, not the empty set that a
  // missing folder gives.
  WriteFile(sys_ / "class/hidraw", "not a folder");
  EXPECT_EQ(platform_.OpenHidInterfaceSet(), kNoInterfaceSet);
}

TEST_F(FakeMachine, NothingToBindAndNoRegistry) {
  // Both answers hold on a machine with no HID device: binding succeeds without one, and the
  // registry call reports false.
  EXPECT_TRUE(platform_.BindHid());
  EXPECT_FALSE(platform_.OpenHidClassRegistryKey());
}

// The walk hands out paths; the device itself is the kernel's. A file that is no hidraw node
// opens but answers no HID request.
TEST_F(FakeMachine, HidRequestsOnSomethingThatIsNoHidrawNodeFail) {
  AddHidraw("hidraw0");
  const DeviceHandle device = platform_.OpenDevice((dev_ / "hidraw0").c_str());
  ASSERT_NE(device, kNoDevice);
  // The values of 7 are markers. After the failed requests below, vendor and length must still
  // hold them, so a caller never sees half-filled results.
  std::uint16_t vendor = 7, product = 7, length = 7;
  std::uint8_t report[9] = {1};
  EXPECT_FALSE(platform_.HidAttributes(device, &vendor, &product));
  EXPECT_FALSE(platform_.HidFeatureReportLength(device, &length));
  EXPECT_FALSE(platform_.HidSetFeature(device, report, sizeof report));
  EXPECT_FALSE(platform_.HidGetFeature(device, report, sizeof report));
  EXPECT_EQ(vendor, 7);
  EXPECT_EQ(length, 7);
  platform_.CloseDevice(device);
}

TEST_F(FakeMachine, OpenDeviceOpensExistingPathsOnly) {
  EXPECT_EQ(platform_.OpenDevice((dev_ / "hidraw5").c_str()), kNoDevice);
  EXPECT_FALSE(std::filesystem::exists(dev_ / "hidraw5"));
  // An empty path and a null path both end in kNoDevice.
  EXPECT_EQ(platform_.OpenDevice(""), kNoDevice);
  EXPECT_EQ(platform_.OpenDevice(nullptr), kNoDevice);
}

// --- drives ---

TEST_F(FakeMachine, DriveListNamesEachDiskByItsLetter) {
  AddDisk("sda", "0");
  AddDisk("sdc", "1");
  AddDisk("sdx", "1");
  AddDisk("sdy", "1");   // beyond Z:
  AddDisk("sdaa", "1");  // beyond Z:
  // Partitions, loop devices and NVMe disks are listed in class/block as well, but they have no
  // drive letter and must not appear.
  std::filesystem::create_directories(sys_ / "class/block/sda1");
  std::filesystem::create_directories(sys_ / "class/block/loop0");
  std::filesystem::create_directories(sys_ / "class/block/nvme0n1");

  // The length is given because the text contains NULs; without it the string would stop after the
  // first entry. Each entry is a letter, a colon, a backslash and a NUL, so three of them make 12
  // characters.
  const std::string expected("C:\\\0E:\\\0Z:\\\0", 12);
  char buffer[1024];
  std::memset(buffer, 'x', sizeof buffer);
  // The result leaves out the NUL that closes the whole list: 12 is returned while 13 characters
  // are written. The next two checks pin that down, with the 14th character still holding the
  // fill.
  EXPECT_EQ(platform_.LogicalDriveStrings(buffer, sizeof buffer), 12u);
  EXPECT_EQ(std::string(buffer, 13), expected + '\0');
  EXPECT_EQ(buffer[13], 'x');

  // Exactly enough room, and one character too little: then nothing is written and the size
  // needed, final NUL included, comes back.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(platform_.LogicalDriveStrings(buffer, 13), 12u);
  EXPECT_EQ(std::string(buffer, 13), expected + '\0');
  std::memset(buffer, 'x', sizeof buffer);
  // A result larger than the size passed in is how a caller recognises that the buffer was too
  // small: 13 is needed and 12 was offered.
  EXPECT_EQ(platform_.LogicalDriveStrings(buffer, 12), 13u);
  EXPECT_EQ(buffer[0], 'x');
  // A null buffer of size 0 is a plain question for the size needed.
  EXPECT_EQ(platform_.LogicalDriveStrings(nullptr, 0), 13u);
}

TEST_F(FakeMachine, NoDisksGiveAnEmptyList) {
  char buffer[8] = "xxxxxxx";
  // An empty list is a single NUL. Since the count leaves that NUL out, the result is 0 although
  // one character was written.
  EXPECT_EQ(platform_.LogicalDriveStrings(buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

TEST_F(FakeMachine, DriveTypeFromRemovable) {
  AddDisk("sda", "0");
  AddDisk("sdc", "1");
  AddDisk("sdd", "garbage");
  std::filesystem::create_directories(sys_ / "class/block/sde");  // no removable attribute
  // Three outcomes besides fixed and removable are kept apart. F: (sdd) has an unreadable
  // attribute and G: (sde) has none, so both are unknown. H: would be sdf, which is not in sysfs,
  // and the remaining texts name no disk, so they have no root directory.
  const std::vector<std::pair<const char*, unsigned>> cases = {
      {"C:", kDriveFixed},       {"E:", kDriveRemovable}, {"e:", kDriveRemovable},
      {"E:\\", kDriveRemovable}, {"F:", kDriveUnknown},   {"G:", kDriveUnknown},
      {"H:", kDriveNoRootDir},   {"A:", kDriveNoRootDir}, {"\\\\.\\E:", kDriveNoRootDir},
      {"", kDriveNoRootDir},
  };
  for (const auto& [designator, type] : cases) {
    EXPECT_EQ(platform_.GetDriveType(designator), type) << designator;
  }
  EXPECT_EQ(platform_.GetDriveType(nullptr), kDriveNoRootDir);
}

TEST_F(FakeMachine, GeometryOfTheKeyDiskVolume) {
  AddDisk("sdc", "1");
  ASSERT_TRUE(
      test::MakeFatImage((dev_ / "sdc").string(), {"-s", "1", "-S", "512", "-R", "4"}, 192));
  DiskGeometry geometry;
  ASSERT_TRUE(platform_.GetDiskGeometry("E:", &geometry));
  // The image of 192 KiB is 384 sectors of 512 bytes. The 4 reserved sectors and the 36 used by
  // the allocation tables and root directory leave 344, and at one sector per cluster that is 344
  // clusters. The image holds no files, so all of them are free.
  EXPECT_EQ(geometry.totalClusters, 344u);
  EXPECT_EQ(geometry.sectorsPerCluster, 1u);
  EXPECT_EQ(geometry.bytesPerSector, 512u);
  EXPECT_EQ(geometry.freeClusters, 344u);
}

// A disk with a partition table and no volume of its own: the first partition's volume counts.
TEST_F(FakeMachine, GeometryOfThePartitionedDisksFirstPartition) {
  AddDisk("sdd", "1");
  // The partition table starts at byte 446, and the type is byte 4 of its first entry. Bytes 510
  // and 511 carry the boot signature. The rest stays zero, so the sector cannot pass for a FAT
  // volume itself.
  std::vector<std::uint8_t> mbr(512, 0);
  mbr[446 + 4] = 0x06;  // a FAT16 partition entry
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  test::WriteBytes(dev_ / "sdd", mbr);
  // The geometry can only come from this second node. Its 16384 KiB are 32768 sectors; 8167
  // clusters of 4 sectors use 32668 of them, and the other 100 hold the file system's own
  // structures.
  ASSERT_TRUE(test::MakeFatImage((dev_ / "sdd1").string(), {"-F", "16"}, 16384));
  DiskGeometry geometry;
  ASSERT_TRUE(platform_.GetDiskGeometry("F:", &geometry));
  EXPECT_EQ(geometry.sectorsPerCluster, 4u);
  EXPECT_EQ(geometry.totalClusters, 8167u);
}

TEST_F(FakeMachine, GeometryFailsWithoutAFatVolume) {
  AddDisk("sda", "0");  // no node in /dev
  AddDisk("sdc", "1");
  WriteFile(dev_ / "sdc", std::string(4096, '\0'));
  AddDisk("sdd", "1");
  WriteFile(dev_ / "sdd", "short");
  DiskGeometry geometry;
  // Each failure below must leave the caller's structure as it was, so this one marker is checked
  // after the whole loop.
  geometry.totalClusters = 99;
  // Each designator fails for its own reason: C: has no node, E: holds only zeros, F: is shorter
  // than a sector, G: has no disk, A: maps to no disk name, and the last is a device path rather
  // than a designator.
  for (const char* designator : {"C:", "E:", "F:", "G:", "A:", "\\\\.\\E:"}) {
    EXPECT_FALSE(platform_.GetDiskGeometry(designator, &geometry)) << designator;
  }
  EXPECT_EQ(geometry.totalClusters, 99u);
  EXPECT_FALSE(platform_.GetDiskGeometry(nullptr, &geometry));
}

TEST_F(FakeMachine, TheUDiskPathOpensTheDisksGenericNode) {
  AddDisk("sdc", "1");
  AddGenericNode("sdc", "sg3");
  AddDisk("sda", "0");  // no generic node
  // The number in sg3 does not follow from the drive letter; it has to be looked up in sysfs. C:
  // exists but has no generic node and G: has no disk, and both give an empty string.
  EXPECT_EQ(platform_.DriveGenericNode("E:"), (dev_ / "sg3").string());
  EXPECT_EQ(platform_.DriveGenericNode("e:"), (dev_ / "sg3").string());
  EXPECT_EQ(platform_.DriveGenericNode("C:"), "");
  EXPECT_EQ(platform_.DriveGenericNode("G:"), "");

  const DeviceHandle disk = platform_.OpenDevice("\\\\.\\E:");
  ASSERT_NE(disk, kNoDevice);
  // A HID request never reaches a disk.
  std::uint16_t vendor, product;
  EXPECT_FALSE(platform_.HidAttributes(disk, &vendor, &product));
  platform_.CloseDevice(disk);

  // The first three have no generic node to open, for want of a node, a disk or a letter. The last
  // has a valid letter, but behind a prefix that is not accepted.
  for (const char* path : {"\\\\.\\C:", "\\\\.\\G:", "\\\\.\\A:", "\\\\?\\E:"}) {
    EXPECT_EQ(platform_.OpenDevice(path), kNoDevice) << path;
  }
}

// Windows device-namespace paths are never taken for file names in the working folder.
TEST_F(FakeMachine, OtherDeviceNamespacePathsOpenNothing) {
  // A backslash is an ordinary character in a Linux file name, so files with exactly these names
  // can exist in the working folder. Were a path treated as a relative name, the open would
  // succeed and the check would fail.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root_.path());
  for (const char* name : {"\\\\.\\E:x", "\\\\.\\PhysicalDrive1", "\\\\?\\hid#vid_3689&pid_3689"}) {
    WriteFile(root_.path() / name, "");
    EXPECT_EQ(platform_.OpenDevice(name), kNoDevice) << name;
  }
  // The working folder belongs to the whole process and this one is about to be deleted, so it is
  // put back. The loop uses EXPECT, which lets a failed check still reach this line.
  std::filesystem::current_path(previous);
}

TEST_F(FakeMachine, ScsiOnSomethingThatIsNoGenericNodeFails) {
  AddDisk("sdc", "1");
  AddGenericNode("sdc", "sg3");
  AddHidraw("hidraw0");
  // The record is consistent in itself: a 6-byte command, a buffer of 36 bytes and the same 36 in
  // the command. The failure therefore comes from what was opened, not from how the request was
  // built.
  std::uint8_t data[36] = {};
  ScsiPassThroughRecord record{};
  record.sptd.Length = sizeof(ScsiPassThroughDirect);
  record.sptd.CdbLength = 6;
  record.sptd.DataIn = kScsiDataIn;
  record.sptd.DataTransferLength = sizeof data;
  record.sptd.DataBuffer = data;
  record.sptd.Cdb[0] = 0x12;
  record.sptd.Cdb[4] = 36;
  for (const std::string& path : {std::string("\\\\.\\E:"), (dev_ / "hidraw0").string()}) {
    const DeviceHandle device = platform_.OpenDevice(path.c_str());
    ASSERT_NE(device, kNoDevice) << path;
    EXPECT_FALSE(platform_.ScsiPassThrough(device, &record)) << path;
    platform_.CloseDevice(device);
  }
}

TEST(LinuxErrorMode, GivesBackTheModeItWasGivenBefore) {
  LinuxPlatform platform;
  // Each call stores the new mode and returns the one before it, starting from 0. The value 0x8003
  // must come back whole, with no bits filtered out.
  EXPECT_EQ(platform.SetErrorMode(kSemFailCriticalErrors), 0u);
  EXPECT_EQ(platform.SetErrorMode(0x8003), kSemFailCriticalErrors);
  EXPECT_EQ(platform.SetErrorMode(0), 0x8003u);
}

// --- the pass-through record as SG_IO ---

ScsiPassThroughRecord Record(std::uint8_t dataIn, std::uint32_t length, void* buffer) {
  // Builds a valid record that the tests then bend one field at a time. The data buffer is only
  // pointed to, so the caller's array must outlive the record; the sense area is given as an
  // offset and so stays right when the record is returned by value.
  ScsiPassThroughRecord record{};
  record.sptd.Length = sizeof(ScsiPassThroughDirect);
  record.sptd.TargetId = 1;
  record.sptd.CdbLength = 16;
  record.sptd.SenseInfoLength = 24;
  record.sptd.DataIn = dataIn;
  record.sptd.DataTransferLength = length;
  record.sptd.TimeOutValue = 100;
  record.sptd.DataBuffer = buffer;
  record.sptd.SenseInfoOffset = offsetof(ScsiPassThroughRecord, SenseBuffer);
  record.sptd.Cdb[0] = 0xD1;
  record.sptd.Cdb[1] = 0xFE;
  return record;
}

TEST(SgIoHeader, CarriesTheRecord) {
  std::uint8_t data[64];
  struct Case {
    std::uint8_t dataIn;
    std::uint32_t length;
    int direction;
  };
  // The length decides before the direction flag does: with 0 bytes to move, both directions
  // become "no transfer" and the data pointer becomes null.
  for (const Case& c :
       {Case{kScsiDataIn, 64, SG_DXFER_FROM_DEV}, Case{kScsiDataOut, 5, SG_DXFER_TO_DEV},
        Case{kScsiDataIn, 0, SG_DXFER_NONE}, Case{kScsiDataOut, 0, SG_DXFER_NONE}}) {
    ScsiPassThroughRecord record = Record(c.dataIn, c.length, data);
    sg_io_hdr_t header;
    ASSERT_TRUE(SgIoFromRecord(&record, &header));
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, c.direction);
    EXPECT_EQ(header.dxfer_len, c.length);
    EXPECT_EQ(header.dxferp, c.length ? data : nullptr);
    EXPECT_EQ(header.cmd_len, 16);
    // The header points into the record instead of copying the command and sense area, so the
    // record must stay alive and in place for as long as the header is used.
    EXPECT_EQ(header.cmdp, record.sptd.Cdb);
    EXPECT_EQ(header.sbp, record.SenseBuffer);
    EXPECT_EQ(header.mx_sb_len, 24);
    // The record counts seconds and the header milliseconds: 100 becomes 100000.
    EXPECT_EQ(header.timeout, 100000u);
  }
}

TEST(SgIoHeader, SenseAndTimeOutStayInRange) {
  std::uint8_t data[4];
  ScsiPassThroughRecord record = Record(kScsiDataIn, 4, data);
  // Asking for 200 sense bytes is cut down to the size of the record's own buffer, so that the
  // driver cannot write past it.
  record.sptd.SenseInfoLength = 200;
  record.sptd.SenseInfoOffset = 4000;  // pointing outside the record: not followed
  // This many seconds times 1000 does not fit in 32 bits. The result has to stop at the largest
  // value, since wrapping round would give an arbitrary shorter limit.
  record.sptd.TimeOutValue = 0xFFFFFFFF;
  sg_io_hdr_t header;
  ASSERT_TRUE(SgIoFromRecord(&record, &header));
  EXPECT_EQ(header.sbp, record.SenseBuffer);
  EXPECT_EQ(header.mx_sb_len, sizeof record.SenseBuffer);
  EXPECT_EQ(header.timeout, 0xFFFFFFFFu);
}

TEST(SgIoHeader, RecordsThatCannotBeCarried) {
  std::uint8_t data[4];
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. Each one breaks a single
    // field of a fresh, valid record, so a refusal can be traced to that field.
    void (*change)(ScsiPassThroughRecord&);
  };
  for (const Case& c : std::vector<Case>{
           {"no CDB", [](auto& r) { r.sptd.CdbLength = 0; }},
           {"CDB longer than 16", [](auto& r) { r.sptd.CdbLength = 17; }},
           {"data without a buffer", [](auto& r) { r.sptd.DataBuffer = nullptr; }},
           {"unspecified direction", [](auto& r) { r.sptd.DataIn = 2; }},
       }) {
    ScsiPassThroughRecord record = Record(kScsiDataIn, 4, data);
    c.change(record);
    sg_io_hdr_t header;
    EXPECT_FALSE(SgIoFromRecord(&record, &header)) << c.name;
  }
}

TEST(SgIoResult, StatusLengthAndSenseComeBack) {
  std::uint8_t data[36];
  struct Case {
    const char* name;
    unsigned char status;
    unsigned short host;
    unsigned short driver;
    int resid;
    unsigned char senseWritten;
    bool delivered;
    std::uint32_t length;
  };
  // Delivery is separate from success. A device status such as busy still counts as delivered and
  // is passed on, while a host error or a driver error other than the sense flag 0x08 does not.
  // The residue is taken off the length, 36 - 20 = 16, but one larger than the length, such as 99,
  // is ignored.
  for (const Case& c : std::vector<Case>{
           {"good", 0, 0, 0, 0, 0, true, 36},
           {"short answer", 0, 0, 0, 20, 0, true, 16},
           {"check condition with sense", 0x02, 0, 0x08, 0, 18, true, 36},
           {"busy", 0x08, 0, 0, 0, 0, true, 36},
           {"resid beyond the length", 0, 0, 0, 99, 0, true, 36},
           {"device gone", 0, 0x01, 0, 0, 0, false, 36},
           {"timed out", 0, 0x03, 0x06, 0, 0, false, 36},
           {"driver error", 0, 0, 0x04, 0, 0, false, 36},
       }) {
    ScsiPassThroughRecord record = Record(kScsiDataIn, sizeof data, data);
    sg_io_hdr_t header;
    ASSERT_TRUE(SgIoFromRecord(&record, &header));
    // These assignments stand in for what the kernel fills in after the ioctl.
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    header.resid = c.resid;
    header.sb_len_wr = c.senseWritten;
    EXPECT_EQ(RecordFromSgIo(header, &record), c.delivered) << c.name;
    if (!c.delivered) continue;
    EXPECT_EQ(record.sptd.ScsiStatus, c.status) << c.name;
    EXPECT_EQ(record.sptd.DataTransferLength, c.length) << c.name;
    EXPECT_EQ(record.sptd.SenseInfoLength, c.senseWritten) << c.name;
  }
}

// --- the named lock, across processes ---

class LockHolder {
 public:
  LockHolder(const std::string& folder, const std::string& name) {
    int fds[2];
    // On this early return both members keep their -1, so started() is false and the destructor
    // has nothing to do.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec, but the copy made here does not. The child thus keeps the
    // write end only as its standard output, and holders started later do not inherit it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string program = std::string(QUORBEL_TEST_PROGRAM_DIR) + "/lock_holder";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                            const_cast<char*>(name.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its own write end, so if the child dies, reading gives end of file
    // instead of blocking.
    out_ = fds[0];
  }
  ~LockHolder() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Whether the holder reports the lock taken within `ms` milliseconds.
  bool HeldWithin(int ms) {
    // A timeout gives false. If the child ended without a message, poll wakes for the hang-up,
    // read returns 0, and the answer is false too. The message is consumed, so a holder can report
    // success just once.
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char text[8] = {};
    return ::read(out_, text, sizeof text - 1) > 0 && std::string(text) == "held\n";
  }

  // SIGKILL gives the holder no chance to unlock. Waiting for it means the process has ended
  // before this returns, and resetting pid_ makes the later call from the destructor harmless.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(LinuxNamedLock, SecondProcessWaitsAndProceedsWhenTheHolderIsKilled) {
  TempDir folder;
  LockHolder first(folder.path().string(), "hxvbrqa_lk");
  ASSERT_TRUE(first.started());
  // The first holder must have the lock before the second starts, or either could win. The 10
  // seconds are an upper limit that ends as soon as the message arrives.
  ASSERT_TRUE(first.HeldWithin(10000));

  LockHolder second(folder.path().string(), "hxvbrqa_lk");
  ASSERT_TRUE(second.started());
  // Silence for 300 ms is taken as waiting; the same holder must report success later, once the
  // first is gone.
  EXPECT_FALSE(second.HeldWithin(300));
  // A lock of another name is not held up by it.
  LockHolder other(folder.path().string(), "ex_sim");
  EXPECT_TRUE(other.HeldWithin(10000));

  first.Kill();  // no release: the kernel drops the lock with its holder
  EXPECT_TRUE(second.HeldWithin(10000));
}

TEST(LinuxNamedLock, ReleasedLockIsTakenByTheWaiter) {
  TempDir folder;
  LinuxPlatform platform("/sys", "/dev", folder.path().string());
  const LockHandle lock = platform.CreateNamedLock("hxvbrqa_lk");
  ASSERT_NE(lock, kNoLock);
  // Here the test process itself is the holder, so the waiter competes with a lock taken through
  // the platform's own calls.
  ASSERT_TRUE(platform.WaitNamedLock(lock));
  LockHolder waiter(folder.path().string(), "hxvbrqa_lk");
  ASSERT_TRUE(waiter.started());
  EXPECT_FALSE(waiter.HeldWithin(300));
  // Releasing alone must let the waiter in. The handle stays open until after the waiter has
  // reported.
  platform.ReleaseNamedLock(lock);
  EXPECT_TRUE(waiter.HeldWithin(10000));
  platform.CloseNamedLock(lock);
}

TEST(LinuxNamedLock, LockFileIsSharedWithEveryUserWhateverTheUmask) {
  TempDir folder;
  LinuxPlatform platform("/sys", "/dev", folder.path().string());
  // With this mask a file created with mode 0666 would end up as 0600 and shut out other users.
  // The mask is process-wide, so it is restored before the first assertion can leave the test.
  const mode_t previous = ::umask(077);
  const LockHandle lock = platform.CreateNamedLock("ex_sim");
  ::umask(previous);
  ASSERT_NE(lock, kNoLock);
  struct stat st;
  ASSERT_EQ(::stat((folder / "ex_sim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  platform.CloseNamedLock(lock);
}

TEST(LinuxNamedLock, LockFileThatIsASymlinkIsRefused) {
  TempDir folder;
  // The link's target does not exist. If the link were followed while creating the lock file,
  // "elsewhere" would appear, which the last check rules out.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "hxvbrqa_lk");
  LinuxPlatform platform("/sys", "/dev", folder.path().string());
  EXPECT_EQ(platform.CreateNamedLock("hxvbrqa_lk"), kNoLock);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace quorbel
