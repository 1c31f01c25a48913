// SPDX-License-Identifier: BSD-2-Clause
// The drive walk of FindU and the drive queries of IsUReadOnly, against a small platform of
// drives whose every answer a case sets, and which records what the library asked of it.
#include "access/key_disks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/platform.h"
#include "quorbel.h"
#include "support/emulated_key.h"
#include "support/key_disk_record.h"

namespace quorbel {
namespace {

using Identity = std::array<std::uint8_t, 36>;

// The defaults describe a drive that passes every key-disk test, so a case changes one field and
// knows that field alone decides the result.
struct FakeDrive {
  char letter;
  unsigned type = kDriveRemovable;
  bool geometryReadable = true;
  // One sector per cluster and 344 clusters are what the walk looks for; the cases below show 343,
  // 345 and two sectors being turned down.
  DiskGeometry geometry{1, 512, 0, 344};
  bool opens = true;
  bool passThrough = true;  // the request itself succeeds
  // Any value but 0 lets the request succeed while the data buffer stays as the caller left it.
  std::uint8_t scsiStatus = 0;
  Identity inquiry = kKeyDiskIdentity;
  std::uint8_t modeParameter = 0x00;  // byte 2 of the MODE SENSE header
};

FakeDrive KeyDisk(char letter) {
  // Aggregate initialisation sets only the letter and leaves the other members at their defaults,
  // so letter has to stay the first member.
  return FakeDrive{letter};
}
// A fixed disk that would pass every other test: only its geometry tells it apart.
FakeDrive HardDisk(char letter) {
  FakeDrive d{letter, kDriveFixed};
  d.geometry = {8, 512, 10, 100000};
  return d;
}

// Drives and nothing else: every HID and registry operation fails.
class FakeDrives : public Platform {
 public:
  // The order here is the order of the drive list. Device handles are addresses of these elements,
  // so the vector must not change while a device is open.
  std::vector<FakeDrive> drives;
  // Zero means no override, so a length of 0 can only be had by leaving drives empty.
  std::uint32_t listLengthOverride = 0;  // a length the list call gives instead of its own

  std::vector<std::string> opened;       // device paths, in order
  std::vector<std::string> typeAsked;    // designators
  std::vector<unsigned> errorModeCalls;  // the modes set, in order
  unsigned errorMode = 0x8000;
  // Overwritten by each query, so it holds the mode seen by the last one.
  unsigned errorModeDuringGeometry = 0;
  std::vector<ScsiPassThroughRecord> records;
  // Goes up on each successful open and down on each close; anything but 0 after a call means the
  // two did not balance.
  int openDevices = 0;
  std::vector<std::string> lockEvents;

  DeviceHandle OpenDevice(const char* path) override {
    // Recorded before the lookup, so attempts that fail are seen as well.
    opened.emplace_back(path);
    const FakeDrive* drive = FindByPath(path);
    if (drive == nullptr || !drive->opens) return kNoDevice;
    ++openDevices;
    // The handle is the drive's own address, which ScsiPassThrough casts back to reach its
    // settings.
    return reinterpret_cast<DeviceHandle>(drive);
  }
  void CloseDevice(DeviceHandle) override { --openDevices; }

  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override {
    // Copied before the status is filled in, so tests see the record just as the library sent it.
    records.push_back(*record);
    const FakeDrive& drive = *reinterpret_cast<const FakeDrive*>(device);
    // Two kinds of failure are kept apart: here the request itself fails, while a nonzero SCSI
    // status below comes back from a request that succeeded.
    if (!drive.passThrough) return false;
    record->sptd.ScsiStatus = drive.scsiStatus;
    if (drive.scsiStatus != 0) return true;
    auto* data = static_cast<std::uint8_t*>(record->sptd.DataBuffer);
    const std::uint32_t n = record->sptd.DataTransferLength;
    if (record->sptd.Cdb[0] == 0x12) {
      // Copies no more than the caller asked for and no more than the 36 bytes there are.
      std::memcpy(data, drive.inquiry.data(), std::min<std::size_t>(n, drive.inquiry.size()));
    } else if (record->sptd.Cdb[0] == 0x1A && n >= 3) {
      // The mode data length does not count its own byte, so 11 stands for a 12-byte answer.
      data[0] = 11;
      data[2] = drive.modeParameter;
    }
    return true;
  }

  // Follows the Windows convention: entries such as "E:\" each end in a zero and one more zero
  // closes the list. The returned length leaves out that last zero, so two drives give 8 and need
  // a buffer of 9.
  std::uint32_t LogicalDriveStrings(char* buffer, std::uint32_t size) override {
    std::string list;
    for (const FakeDrive& d : drives) list += std::string{d.letter, ':', '\\', '\0'};
    // Returns before the copy, so the caller is told a length but finds nothing written in its
    // buffer.
    if (listLengthOverride != 0) return listLengthOverride;
    // A list that does not fit is reported by the size it needs, closing zero included, and the
    // buffer is left alone.
    if (list.size() + 1 > size) return static_cast<std::uint32_t>(list.size() + 1);
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<std::uint32_t>(list.size());
  }
  unsigned GetDriveType(const char* designator) override {
    typeAsked.emplace_back(designator);
    const FakeDrive* d = FindByDesignator(designator);
    // A letter with no drive behind it gets the type Windows gives for a root path that does not
    // exist.
    return d ? d->type : kDriveNoRootDir;
  }
  // Hands back the mode that was in force, which is what lets a caller restore it afterwards.
  unsigned SetErrorMode(unsigned mode) override {
    errorModeCalls.push_back(mode);
    const unsigned previous = errorMode;
    errorMode = mode;
    return previous;
  }
  bool GetDiskGeometry(const char* designator, DiskGeometry* geometry) override {
    // Noted before the query can fail, so unreadable drives are covered too.
    errorModeDuringGeometry = errorMode;
    const FakeDrive* d = FindByDesignator(designator);
    if (d == nullptr || !d->geometryReadable) return false;
    *geometry = d->geometry;
    return true;
  }

  // The lock is always granted; the four lock methods only log their calls so that a test can
  // check the order.
  LockHandle CreateNamedLock(const char* name) override {
    lockEvents.push_back(std::string("create ") + name);
    return 1;
  }
  bool WaitNamedLock(LockHandle) override {
    lockEvents.push_back("wait");
    return true;
  }
  void ReleaseNamedLock(LockHandle) override { lockEvents.push_back("release"); }
  void CloseNamedLock(LockHandle) override { lockEvents.push_back("close"); }

  bool HidAttributes(DeviceHandle, std::uint16_t*, std::uint16_t*) override { return false; }
  bool HidFeatureReportLength(DeviceHandle, std::uint16_t*) override { return false; }
  bool HidSetFeature(DeviceHandle, const std::uint8_t*, std::size_t) override { return false; }
  bool HidGetFeature(DeviceHandle, std::uint8_t*, std::size_t) override { return false; }
  void* AllocateTransferBuffer(std::size_t) override { return nullptr; }
  void FreeTransferBuffer(void*) override {}
  bool BindHid() override { return false; }
  InterfaceSet OpenHidInterfaceSet() override { return kNoInterfaceSet; }
  bool HidInterfacePath(InterfaceSet, std::uint32_t, std::string*) override { return false; }
  void CloseHidInterfaceSet(InterfaceSet) override {}
  std::int64_t CalendarTimeSeconds() override { return 0; }

 private:
  const FakeDrive* FindByDesignator(const std::string& designator) const {
    // Windows names drives without regard to case.
    for (const FakeDrive& d : drives) {
      // Exactly a letter and a colon match. The cast is needed because toupper is undefined for
      // negative char values.
      if (designator.size() == 2 && designator[1] == ':' &&
          std::toupper(static_cast<unsigned char>(designator[0])) == std::toupper(d.letter)) {
        return &d;
      }
    }
    return nullptr;
  }
  const FakeDrive* FindByPath(const std::string& path) const {
    // Six characters are the four of the device prefix plus a designator, so a path with a
    // trailing backslash finds no drive.
    if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0) return nullptr;
    return FindByDesignator(path.substr(4));
  }
};

// Puts the fake drives in the library's place for one test, with a guarded buffer for FindU.
class KeyDisks : public testing::Test {
 protected:
  void SetUp() override { previous_ = SetPlatformOverride(&platform); }
  // The override points into this fixture, so it has to be taken back before the fixture is
  // destroyed. TearDown also runs after a failed ASSERT.
  void TearDown() override { SetPlatformOverride(previous_); }

  // FindU into a 16-byte buffer filled with 0xEE; the text it leaves.
  int Find(int index, std::string* text) {
    // The fill value shows afterwards which bytes the call wrote.
    std::memset(buffer, 0xEE, sizeof buffer);
    const int rc = FindU(index, buffer);
    *text = std::string(buffer, strnlen(buffer, 8));
    return rc;
  }

  FakeDrives platform;
  char buffer[16];

 private:
  Platform* previous_ = nullptr;
};

TEST_F(KeyDisks, WalkCountsFromTheLastDriveAndUsesTheLow16BitsOfTheIndex) {
  // The key disks sit between fixed disks, so the index has to count key disks and not drives:
  // from the end, G: is 0 and E: is 1.
  platform.drives = {HardDisk('C'), KeyDisk('E'), HardDisk('F'), KeyDisk('G')};
  struct Case {
    int index;
    int rc;
    const char* path;
  };
  // Only the low 16 bits count: 65536 and -65536 both become 0, and 65537 becomes 1. -1 and 65535
  // both become 65535, far past the two key disks, and 32768 stays as it is.
  const Case cases[] = {
      {0, RC_OK, "\\\\.\\G:"},     {1, RC_OK, "\\\\.\\E:"},      {2, RC_NO_KEY, ""},
      {65536, RC_OK, "\\\\.\\G:"}, {65537, RC_OK, "\\\\.\\E:"},  {-1, RC_NO_KEY, ""},
      {65535, RC_NO_KEY, ""},      {-65536, RC_OK, "\\\\.\\G:"}, {32768, RC_NO_KEY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::string path;
    EXPECT_EQ(Find(c.index, &path), c.rc);
    EXPECT_EQ(path, c.path);
    // Eight bytes are cleared whatever the outcome, and nothing past them is touched.
    for (std::size_t i = path.size(); i < 8; ++i) EXPECT_EQ(buffer[i], 0) << i;
    // The char literal has the same signedness as the buffer; a plain 0xEE would not equal a
    // negative char.
    for (std::size_t i = 8; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\xEE') << i;
  }
  EXPECT_EQ(platform.openDevices, 0) << "a drive was left open";
}

// One drive G: that fails one test in front of the key disk E: — index 0 must pass G: over.
struct PassedOver {
  const char* name;
  void (*spoil)(FakeDrive&);
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const PassedOver& c, std::ostream* os) {
  *os << c.name;
}

class KeyDiskTests : public KeyDisks, public testing::WithParamInterface<PassedOver> {};

TEST_P(KeyDiskTests, ADriveFailingOneTestIsPassedOver) {
  FakeDrive g = KeyDisk('G');
  GetParam().spoil(g);
  // The walk starts from the end, so it meets the spoiled G: before it reaches E:.
  platform.drives = {KeyDisk('E'), g};
  std::string path;
  EXPECT_EQ(Find(0, &path), RC_OK);
  EXPECT_EQ(path, "\\\\.\\E:");
  // A second index finds nothing, so G: was left out of the count and not merely moved behind E:.
  EXPECT_EQ(Find(1, &path), RC_NO_KEY);
  EXPECT_EQ(platform.openDevices, 0);
}

void SetIdentityByte(FakeDrive& d, std::size_t at, std::uint8_t value) {
  d.inquiry[at] = value;
}

// The refused types come first, then geometry, then identity, then failures to open or query. The
// identity cases change single INQUIRY fields; byte 35 is the last character of the revision.
INSTANTIATE_TEST_SUITE_P(
    , KeyDiskTests,
    testing::Values(
        PassedOver{"Cdrom", [](FakeDrive& d) { d.type = kDriveCdrom; }},
        PassedOver{"Remote", [](FakeDrive& d) { d.type = kDriveRemote; }},
        PassedOver{"UnknownType", [](FakeDrive& d) { d.type = kDriveUnknown; }},
        PassedOver{"GeometryUnreadable", [](FakeDrive& d) { d.geometryReadable = false; }},
        PassedOver{"Clusters343", [](FakeDrive& d) { d.geometry.totalClusters = 343; }},
        PassedOver{"Clusters345", [](FakeDrive& d) { d.geometry.totalClusters = 345; }},
        PassedOver{"TwoSectorsPerCluster", [](FakeDrive& d) { d.geometry.sectorsPerCluster = 2; }},
        PassedOver{"Revision801", [](FakeDrive& d) { SetIdentityByte(d, 35, '1'); }},
        PassedOver{"VendorPaddedWithSpaces",
                   [](FakeDrive& d) {
                     // INQUIRY keeps the vendor in bytes 8 to 15, so these are the last three of
                     // that field.
                     for (std::size_t i = 13; i < 16; ++i) SetIdentityByte(d, i, ' ');
                   }},
        PassedOver{"ProductPaddedWithSpaces",
                   [](FakeDrive& d) {
                     // The product field is bytes 16 to 31, so this changes its last six.
                     for (std::size_t i = 26; i < 32; ++i) SetIdentityByte(d, i, ' ');
                   }},
        PassedOver{"NotRemovableInInquiry", [](FakeDrive& d) { SetIdentityByte(d, 1, 0x00); }},
        PassedOver{"CannotBeOpened", [](FakeDrive& d) { d.opens = false; }},
        PassedOver{"InquiryRequestFails", [](FakeDrive& d) { d.passThrough = false; }},
        PassedOver{"InquiryCheckCondition", [](FakeDrive& d) { d.scsiStatus = 0x02; }}),
    [](const testing::TestParamInfo<PassedOver>& info) { return info.param.name; });

TEST_F(KeyDisks, EveryOtherDriveTypeGoesOnToTheGeometryTest) {
  // Even a type that says there is no root directory is let through; the geometry and identity
  // then decide.
  for (unsigned type : {kDriveNoRootDir, kDriveRemovable, kDriveFixed, kDriveRamdisk}) {
    SCOPED_TRACE(type);
    FakeDrive g = KeyDisk('G');
    g.type = type;
    platform.drives = {g};
    std::string path;
    EXPECT_EQ(Find(0, &path), RC_OK);
    EXPECT_EQ(path, "\\\\.\\G:");
  }
}

TEST_F(KeyDisks, FloppyLettersAreNeverAskedAbout) {
  // Apart from the letter these are perfect key disks, so the letter alone must rule them out, in
  // either case.
  platform.drives = {KeyDisk('A'), KeyDisk('B'), KeyDisk('a'), KeyDisk('b')};
  std::string path;
  EXPECT_EQ(Find(0, &path), RC_NO_KEY);
  EXPECT_TRUE(platform.opened.empty());
  EXPECT_TRUE(platform.typeAsked.empty());
  // No error-mode call means no geometry query was prepared either.
  EXPECT_TRUE(platform.errorModeCalls.empty());
}

TEST_F(KeyDisks, ADriveListThatIsEmptyOrDidNotFitOpensNothing) {
  // The length 0 comes from the empty drive list, as an override of 0 is ignored. 3 is shorter
  // than one four-character entry. With the nonzero lengths the buffer was never filled, so a walk
  // over it would read leftovers.
  for (std::uint32_t length : {0u, 3u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    platform.listLengthOverride = length;
    std::string path;
    EXPECT_EQ(Find(0, &path), RC_NO_KEY);
    // The log is not cleared between rounds, so this covers the earlier lengths as well.
    EXPECT_TRUE(platform.typeAsked.empty());
  }
}

TEST_F(KeyDisks, CriticalErrorsAreOffForEachGeometryQueryAndThePreviousModeComesBack) {
  FakeDrive unreadable = KeyDisk('F');
  // The middle drive fails its query, which puts the failing path between two that work.
  unreadable.geometryReadable = false;
  platform.drives = {KeyDisk('E'), unreadable, HardDisk('G')};
  // Differs from the fake's starting mode, so putting back a fixed value would not pass.
  platform.errorMode = 0x8002;
  std::string path;
  ASSERT_EQ(Find(0, &path), RC_OK);
  // G:, F: and E: each: off, then the previous mode back, whether the query worked or not.
  const std::vector<unsigned> expected = {kSemFailCriticalErrors, 0x8002,
                                          kSemFailCriticalErrors, 0x8002,
                                          kSemFailCriticalErrors, 0x8002};
  EXPECT_EQ(platform.errorModeCalls, expected);
  EXPECT_EQ(platform.errorModeDuringGeometry, kSemFailCriticalErrors);
  EXPECT_EQ(platform.errorMode, 0x8002u);
}

TEST_F(KeyDisks, OnlyDrivesWithTheKeyDiskGeometryAreOpened) {
  platform.drives = {HardDisk('C'), KeyDisk('E')};
  std::string path;
  ASSERT_EQ(Find(0, &path), RC_OK);
  // HardDisk carries the key-disk identity, so opening C: to ask would have matched it; the
  // geometry test has to come before the open.
  EXPECT_EQ(platform.opened, std::vector<std::string>{"\\\\.\\E:"});
}

// Checks the parts shared by both queries, then the length and command bytes that differ.
void ExpectSixByteDataInRecord(const ScsiPassThroughRecord& r, std::uint32_t length,
                               const std::array<std::uint8_t, 6>& cdb) {
  test::ExpectTheKeyDiskRecordForm(r.sptd);
  EXPECT_EQ(r.sptd.CdbLength, 6);
  EXPECT_EQ(r.sptd.DataIn, kScsiDataIn);
  EXPECT_EQ(r.sptd.DataTransferLength, length);
  EXPECT_NE(r.sptd.DataBuffer, nullptr);
  // Bytes 6 to 15 lie outside the six-byte command and must be zero, so nothing stray is left in
  // the record.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(r.sptd.Cdb[i], i < 6 ? cdb[i] : 0) << "CDB byte " << i;
  }
}

TEST_F(KeyDisks, InquiryAndModeSenseRecords) {
  platform.drives = {KeyDisk('E')};
  std::string path;
  ASSERT_EQ(Find(0, &path), RC_OK);
  int flag = -1;
  ASSERT_EQ(IsUReadOnly(&flag, "E:"), RC_OK);
  // Two records for two calls: IsUReadOnly sends its MODE SENSE without an INQUIRY of its own.
  ASSERT_EQ(platform.records.size(), 2u);
  // Byte 4 of each command repeats the transfer length: 0x24 is 36 here and 0x0C is 12 below. The
  // two have to change together.
  ExpectSixByteDataInRecord(platform.records[0], 36, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00});
  ExpectSixByteDataInRecord(platform.records[1], 12, {0x1A, 0x00, 0x3F, 0x00, 0x0C, 0x00});
}

TEST_F(KeyDisks, EachExportHoldsTheKeyLockForItsWork) {
  platform.drives = {KeyDisk('E')};
  // The same four events are expected of both exports, in this order and once each.
  const std::vector<std::string> held = {"create hxvbrqa_lk", "wait", "release", "close"};
  std::string path;
  Find(0, &path);
  EXPECT_EQ(platform.lockEvents, held);
  // Without this the second comparison would see the events of both calls.
  platform.lockEvents.clear();
  int flag;
  IsUReadOnly(&flag, "E:");
  EXPECT_EQ(platform.lockEvents, held);
}

struct ReadOnlyCase {
  const char* name;
  std::uint8_t modeParameter;
  int rc;
  int flag;  // -1: untouched
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadOnlyAnswers : public KeyDisks, public testing::WithParamInterface<ReadOnlyCase> {};

// 0x90 contains the 0x80 bit and still has to give 0, so the byte is compared as a whole and not
// masked.
TEST_P(ReadOnlyAnswers, FlagFollowsByte2ExactlyEqualTo0x80) {
  FakeDrive e = KeyDisk('E');
  e.modeParameter = GetParam().modeParameter;
  platform.drives = {e};
  int flag = -1;
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), GetParam().rc);
  EXPECT_EQ(flag, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyAnswers,
                         testing::Values(ReadOnlyCase{"WriteProtected", 0x80, RC_OK, 1},
                                         ReadOnlyCase{"Writable", 0x00, RC_OK, 0},
                                         ReadOnlyCase{"OtherBitsAlongside", 0x90, RC_OK, 0},
                                         ReadOnlyCase{"OtherBitsOnly", 0x10, RC_OK, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KeyDisks, ReadOnlyQueryFailuresLeaveTheFlagUntouched) {
  struct Case {
    const char* name;
    void (*spoil)(FakeDrive&);
  };
  const Case cases[] = {
      {"cannot be opened", [](FakeDrive& d) { d.opens = false; }},
      {"request fails", [](FakeDrive& d) { d.passThrough = false; }},
      {"check condition", [](FakeDrive& d) { d.scsiStatus = 0x02; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDrive e = KeyDisk('E');
    // A write-protected drive would set the flag to 1 if its answer were used, so a flag still at
    // 7 shows that it was not.
    e.modeParameter = 0x80;
    c.spoil(e);
    platform.drives = {e};
    int flag = 7;
    EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_NOT_KEY_DISK);
    EXPECT_EQ(flag, 7);
    // Two of the cases fail after the open, so the error path has to close the drive too.
    EXPECT_EQ(platform.openDevices, 0);
  }
  // A drive that is not there at all.
  int flag = 7;
  EXPECT_EQ(IsUReadOnly(&flag, "Q:"), RC_NOT_KEY_DISK);
  EXPECT_EQ(flag, 7);
}

TEST_F(KeyDisks, ReadOnlyQueryTakesOnlyADriveDesignatorAndOpensNothingElse) {
  platform.drives = {KeyDisk('E')};
  // Only a single letter and a colon are accepted. The entries break that in different ways: a
  // device prefix, no colon, a trailing backslash, two letters, no letter, a digit, nothing at
  // all, text after the colon, and a byte outside ASCII.
  for (const char* text : {"\\\\.\\E:", "E", "E:\\", "EE:", ":", "1:", "", "E:E:", "\xC9:"}) {
    SCOPED_TRACE(text);
    int flag = 7;
    EXPECT_EQ(IsUReadOnly(&flag, text), RC_NOT_KEY_DISK);
    EXPECT_EQ(flag, 7);
  }
  int flag = 7;
  EXPECT_EQ(IsUReadOnly(&flag, nullptr), RC_NOT_KEY_DISK);
  // Every text above was refused before any open was tried, the null pointer included.
  EXPECT_TRUE(platform.opened.empty());
  // Lower case names the same drive.
  EXPECT_EQ(IsUReadOnly(&flag, "e:"), RC_OK);
  // The letter goes into the path as the caller wrote it; it is the drive lookup that ignores
  // case.
  EXPECT_EQ(platform.opened, std::vector<std::string>{"\\\\.\\e:"});
}

// --- through the emulated machine: its drive list, drive types, geometry and SCSI target ---

class EmulatedKeyDisks : public test::EmulatedKeyTest {
 protected:
  // A drive of its own (no key behind it unless given) that passes the tests a case spoils.
  void AddDrive(char letter, void (*spoil)(emu::DriveSpec&) = nullptr, int key = -1) {
    emu::DriveSpec spec;
    spec.letter = letter;
    spec.key = key;
    // Runs after the letter and key are set, so a case may change any field; without a spoil
    // function the default drive is added.
    if (spoil) spoil(spec);
    machine().AddDrive(spec);
  }
  std::string Find(int index, int* rc) {
    // Eight bytes is just what FindU clears. A path takes six and a terminator, and the bounded
    // strnlen stays inside the array even if no zero was written.
    char path[8];
    std::memset(path, 0x55, sizeof path);
    *rc = FindU(index, path);
    return std::string(path, strnlen(path, sizeof path));
  }
};

TEST_F(EmulatedKeyDisks, TwoKeysAtEAndGAreFoundFromTheLastLetter) {
  // The first key is already there as number 0; AddKey returns the number of the new one, which
  // ties G: to it.
  const int second = AddKey();
  AddKeyDisk('E', 0);
  AddKeyDisk('G', second);
  // C: is added last, yet index 0 still has to give G:.
  AddDrive('C', [](emu::DriveSpec& d) {
    d.type = kDriveFixed;
    d.totalClusters = 1 << 20;
    d.sectorsPerCluster = 8;
  });
  const struct {
    int index;
    int rc;
    const char* path;
  } cases[] = {{0, RC_OK, "\\\\.\\G:"},     {1, RC_OK, "\\\\.\\E:"}, {2, RC_NO_KEY, ""},
               {65536, RC_OK, "\\\\.\\G:"}, {-1, RC_NO_KEY, ""},     {65535, RC_NO_KEY, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    int rc;
    EXPECT_EQ(Find(c.index, &rc), c.path);
    EXPECT_EQ(rc, c.rc);
  }
  EXPECT_TRUE(LockTakenAndReleased());
  EXPECT_EQ(Ops(emu::Op::kOpen, "C:").size(), 0u) << "a drive without the key-disk geometry opened";
  // Counted over all six calls, the ones that found nothing included.
  EXPECT_EQ(Ops(emu::Op::kOpen).size(), Ops(emu::Op::kClose).size());
}

TEST_F(EmulatedKeyDisks, OnlyTheExactIdentityAndGeometryMakeAKeyDisk) {
  struct Case {
    const char* name;
    void (*spoil)(emu::DriveSpec&);
  };
  const Case cases[] = {
      {"revision 8.01", [](emu::DriveSpec& d) { d.inquiry[35] = '1'; }},
      {"fields padded with spaces",
       [](emu::DriveSpec& d) {
         for (std::size_t i = 13; i < 16; ++i) d.inquiry[i] = ' ';
         for (std::size_t i = 26; i < 32; ++i) d.inquiry[i] = ' ';
       }},
      {"CD-ROM", [](emu::DriveSpec& d) { d.type = kDriveCdrom; }},
      {"remote", [](emu::DriveSpec& d) { d.type = kDriveRemote; }},
      {"unknown type", [](emu::DriveSpec& d) { d.type = kDriveUnknown; }},
      {"345 clusters", [](emu::DriveSpec& d) { d.totalClusters = 345; }},
      {"two sectors a cluster", [](emu::DriveSpec& d) { d.sectorsPerCluster = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The traffic of the previous round is dropped before the next case starts.
    machine().ClearTraffic();
    // Every round adds H: again, so the test relies on a later drive taking the place of the
    // earlier one with the same letter.
    AddDrive('H', c.spoil, 0);
    int rc;
    EXPECT_EQ(Find(0, &rc), "");
    EXPECT_EQ(rc, RC_NO_KEY);
    // The same drive with the factory identity and geometry is found.
    AddDrive('H', nullptr, 0);
    // The counterpart that shows it was the spoiled field, and not the setup, that hid the drive.
    EXPECT_EQ(Find(0, &rc), "\\\\.\\H:");
  }
}

TEST_F(EmulatedKeyDisks, AKeyDiskThatCannotBeOpenedOrQueriedIsPassedOver) {
  AddKeyDisk('E');
  AddKeyDisk('G');
  int rc;
  // Each fault is used up by the Find that follows it. G: is asked first, so the fault falls on G:
  // and the walk goes on to E:.
  machine().Fail(emu::Op::kOpen, 1, "G:");
  EXPECT_EQ(Find(0, &rc), "\\\\.\\E:");
  machine().ScsiStatusFor(0x12, emu::kScsiCheckCondition);
  EXPECT_EQ(Find(0, &rc), "\\\\.\\E:");
  machine().Fail(emu::Op::kGeometry, 1, "G:");
  EXPECT_EQ(Find(0, &rc), "\\\\.\\E:");
  // One byte short of the 36, so the last character of the revision is missing and the identity
  // must not count as matched.
  machine().ScsiShortData(0x12, 35);
  EXPECT_EQ(Find(0, &rc), "\\\\.\\E:") << "a short INQUIRY answer matched the identity";
  // With no fault left G: is found again, which shows that the earlier results came from the
  // faults.
  EXPECT_EQ(Find(0, &rc), "\\\\.\\G:");
}

TEST_F(EmulatedKeyDisks, FloppyDrivesAloneOpenNothing) {
  AddKeyDisk('A');
  AddKeyDisk('B');
  int rc;
  EXPECT_EQ(Find(0, &rc), "");
  EXPECT_EQ(rc, RC_NO_KEY);
  // Both letters have a working key disk behind them, yet they are skipped before the type,
  // geometry or open is asked for.
  EXPECT_TRUE(Ops(emu::Op::kOpen).empty());
  EXPECT_TRUE(Ops(emu::Op::kDriveType).empty());
  EXPECT_TRUE(Ops(emu::Op::kGeometry).empty());
}

TEST_F(EmulatedKeyDisks, TheErrorModeIsPutBackAfterEveryGeometryQuery) {
  AddKeyDisk('E');
  AddDrive('F', [](emu::DriveSpec& d) { d.totalClusters = 100; });
  machine().SetErrorMode(0x8001);
  machine().Fail(emu::Op::kGeometry, 1, "F:");
  // Setting the mode above is itself recorded, so the traffic is cleared to leave only the
  // library's own changes.
  machine().ClearTraffic();
  int rc;
  ASSERT_EQ(Find(0, &rc), "\\\\.\\E:");
  std::vector<std::uint32_t> modes;
  // Error-mode entries carry the mode in the featureLength field.
  for (const emu::TrafficEntry& e : Ops(emu::Op::kErrorMode)) modes.push_back(e.featureLength);
  // F: comes first and fails its query, then E: works; both show the mode set to 1 and then 0x8001
  // put back.
  EXPECT_EQ(modes, (std::vector<std::uint32_t>{1, 0x8001, 1, 0x8001}));
}

TEST_F(EmulatedKeyDisks, ReadOnlyFollowsTheKeysWriteProtection) {
  AddKeyDisk('E');
  int flag = -1;
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_OK);
  EXPECT_EQ(flag, 0);
  // Changed on the key while the drive stays in place, so the second call has to ask again and not
  // reuse its first answer.
  state().diskWriteProtected = true;
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(LockTakenAndReleased());

  const auto calls = platform().ScsiCalls();
  ASSERT_FALSE(calls.empty());
  // The last SCSI call is the MODE SENSE of the second query.
  const ScsiPassThroughRecord& r = calls.back().record;
  EXPECT_EQ(r.sptd.DataTransferLength, 12u);
  EXPECT_EQ(emu::Bytes(r.sptd.Cdb, r.sptd.Cdb + 6),
            (emu::Bytes{0x1A, 0x00, 0x3F, 0x00, 0x0C, 0x00}));
}

TEST_F(EmulatedKeyDisks, ReadOnlyFailuresGiveNotKeyDiskAndLeaveTheFlag) {
  AddKeyDisk('E');
  state().diskWriteProtected = true;
  int flag = 7;
  // Each fault lasts for one call, so the checks below fail in turn at the open, the request and
  // the SCSI status.
  machine().Fail(emu::Op::kOpen, 1, "E:");
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_NOT_KEY_DISK);
  machine().Fail(emu::Op::kScsi, 1, "E:");
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_NOT_KEY_DISK);
  machine().ScsiStatusFor(0x1A, emu::kScsiCheckCondition);
  EXPECT_EQ(IsUReadOnly(&flag, "E:"), RC_NOT_KEY_DISK);
  EXPECT_EQ(IsUReadOnly(&flag, "F:"), RC_NOT_KEY_DISK) << "no such drive";
  // One flag goes through all four failures, so a write by any of them would show here.
  EXPECT_EQ(flag, 7);

  // The failures above opened E:, so the record is cleared before checking that a key path opens
  // nothing.
  machine().ClearTraffic();
  EXPECT_EQ(IsUReadOnly(&flag, test::kKeyDiskPath), RC_NOT_KEY_DISK);
  EXPECT_EQ(flag, 7);
  EXPECT_TRUE(Ops(emu::Op::kOpen).empty()) << "a key path was opened as a drive";
  EXPECT_TRUE(LockTakenAndReleased());
}

}  // namespace
}  // namespace quorbel
