// SPDX-License-Identifier: BSD-2-Clause
// The emulator's machine on its own: what its devices accept and answer, its locks, and its
// faults and chosen answers, as the platform above relies on them.
#include "emulator/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorbel::emu {
namespace {

class MachineTest : public testing::Test {
 protected:
  MachineTest() {
    key_ = machine_.AddFactoryKey();
    DriveSpec disk;
    disk.key = key_;
    machine_.AddDrive(disk);
  }

  MachineId OpenHid() { return machine_.OpenDevice(machine_.hid(0).spec.path); }

  ScsiReply Scsi(MachineId disk, Bytes cdb, std::uint8_t dataIn, std::uint32_t length,
                 Bytes dataOut = {}) {
    ScsiRequest request{std::move(cdb), dataIn, length, std::move(dataOut)};
    ScsiReply reply;
    EXPECT_TRUE(machine_.ScsiPassThrough(disk, request, &reply));
    return reply;
  }

  Machine machine_;
  int key_ = 0;
};

TEST_F(MachineTest, FeatureReportsNeedTheirReportIdAndTheWholeLength) {
  const MachineId hid = OpenHid();
  ASSERT_NE(hid, kNoId);
  const std::size_t length = kFactoryFeatureReportLength;
  Bytes report(length, 0);
  report[0] = 2;
  report[1] = 0x01;
  Bytes wrongId = report;
  wrongId[0] = 1;
  EXPECT_FALSE(machine_.HidSetFeature(hid, wrongId));
  EXPECT_FALSE(machine_.HidSetFeature(hid, Bytes(report.begin(), report.end() - 1)));
  EXPECT_TRUE(machine_.Commands(key_).empty());
  ASSERT_TRUE(machine_.HidSetFeature(hid, report));
  ASSERT_EQ(machine_.Commands(key_).size(), 1u);
  EXPECT_EQ(machine_.Commands(key_)[0].size(), length - 1);

  Bytes answer;
  EXPECT_FALSE(machine_.HidGetFeature(hid, 2, length, &answer));
  ASSERT_TRUE(machine_.HidGetFeature(hid, 1, length, &answer));
  ASSERT_EQ(answer.size(), length);
  EXPECT_EQ(answer[0], machine_.key(key_).state.version);
  EXPECT_EQ(answer[1], 0);
}

TEST_F(MachineTest, KeyDiskAnswersInquiryAndModeSense) {
  const MachineId disk = machine_.OpenDevice("\\\\.\\e:");
  ASSERT_NE(disk, kNoId);
  const auto inquiry = KeyDiskInquiry();
  EXPECT_EQ(Scsi(disk, {0x12, 0, 0, 0, 36, 0}, 1, 36).dataIn,
            Bytes(inquiry.begin(), inquiry.end()));
  EXPECT_EQ(Scsi(disk, {0x1A, 0, 0x3F, 0, 12, 0}, 1, 12).dataIn.at(2), 0x00);
  machine_.key(key_).state.diskWriteProtected = true;
  EXPECT_EQ(Scsi(disk, {0x1A, 0, 0x3F, 0, 12, 0}, 1, 12).dataIn.at(2), 0x80);
  const ScsiReply unknown = Scsi(disk, {0x28, 0, 0, 0, 0, 0}, 1, 512);
  EXPECT_EQ(unknown.status, kScsiCheckCondition);
  EXPECT_TRUE(unknown.dataIn.empty());
  // HID operations on a disk fail.
  std::uint16_t length = 0;
  EXPECT_FALSE(machine_.HidFeatureReportLength(disk, &length));
}

TEST_F(MachineTest, VendorCommandsCarryRequestAndAnswerThroughTheDisk) {
  const MachineId disk = machine_.OpenDevice("\\\\.\\E:");
  Scsi(disk, {0xDD, 0xFE, 0, 3, 0}, 0, 3, {0x99, 0x02, 0x00});
  EXPECT_EQ(machine_.Commands(key_), (std::vector<Bytes>{{0x02, 0x00}}));
  const auto& id = machine_.key(key_).state.identity;
  Bytes expected(id.begin(), id.end());
  expected.resize(10, 0);
  EXPECT_EQ(Scsi(disk, {0xD1, 0xFE, 0, 0, 0, 10, 0}, 1, 10).dataIn, expected);
}

TEST_F(MachineTest, ReplugFollowsTheHidOnlyMode) {
  machine_.key(key_).state.hidOnlyFlag = 0x00;
  EXPECT_EQ(machine_.LogicalDriveStrings(),
            (std::vector<std::string>{"E:"}));  // until plugged again
  machine_.Replug(key_);
  EXPECT_TRUE(machine_.LogicalDriveStrings().empty());
  EXPECT_EQ(machine_.OpenDevice("\\\\.\\E:"), kNoId);
  machine_.key(key_).state.hidOnlyFlag = 0xFF;
  machine_.Replug(key_);
  EXPECT_EQ(machine_.LogicalDriveStrings(), (std::vector<std::string>{"E:"}));
}

TEST_F(MachineTest, FaultsHitTheirOperationsInOrder) {
  machine_.Fail(Op::kOpen, 2, "hid0");
  EXPECT_NE(machine_.OpenDevice("\\\\.\\E:"), kNoId);  // another device
  EXPECT_EQ(OpenHid(), kNoId);
  EXPECT_EQ(OpenHid(), kNoId);
  EXPECT_NE(OpenHid(), kNoId);
  machine_.FailAfter(1, Op::kBindHid);
  EXPECT_TRUE(machine_.BindHid());
  EXPECT_FALSE(machine_.BindHid());
  EXPECT_TRUE(machine_.BindHid());
  machine_.FailAlways(Op::kInterfaceSet);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(machine_.OpenHidInterfaceSet(), kNoId);
  machine_.ClearFaults();
  EXPECT_NE(machine_.OpenHidInterfaceSet(), kNoId);
  EXPECT_EQ(machine_.Count(Op::kOpen, "hid0"), 3u);
  EXPECT_EQ(machine_.Count(Op::kInterfaceSet), 4u);
}

TEST_F(MachineTest, ChosenAnswersReplaceTheFirmwareInTheOrderGiven) {
  machine_.ChooseAnswer(key_, 0x20, {0x00}, 1);
  machine_.ChooseAnswer(key_, 0x20, {0x07});
  const MachineId disk = machine_.OpenDevice("\\\\.\\E:");
  std::vector<std::uint8_t> seen;
  for (int i = 0; i < 3; ++i) {
    Scsi(disk, {0xDD, 0xFE, 0, 3, 0}, 0, 3, {0, 0x20, 0});
    seen.push_back(Scsi(disk, {0xD1, 0xFE, 0, 0, 0, 1, 0}, 1, 1).dataIn.at(0));
  }
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x00, 0x07, 0x07}));
}

TEST_F(MachineTest, ANamedLockExcludesUntilReleased) {
  const MachineId first = machine_.CreateNamedLock("hxvbrqa_lk");
  const MachineId second = machine_.CreateNamedLock("hxvbrqa_lk");
  const MachineId other = machine_.CreateNamedLock("ex_sim");
  machine_.WaitNamedLock(first);
  machine_.WaitNamedLock(other);  // a different name does not wait
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    machine_.WaitNamedLock(second);
    entered = true;
    machine_.ReleaseNamedLock(second);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  machine_.ReleaseNamedLock(first);
  waiter.join();
  EXPECT_TRUE(entered.load());
  // Count 1: a release with nobody holding it fails.
  machine_.ReleaseNamedLock(first);
  const auto traffic = machine_.Traffic();
  ASSERT_FALSE(traffic.empty());
  EXPECT_EQ(traffic.back().op, Op::kLockRelease);
  EXPECT_FALSE(traffic.back().ok);
}

TEST_F(MachineTest, OpNamesRoundTrip) {
  for (int i = 0; i <= static_cast<int>(Op::kLockClose); ++i) {
    const Op op = static_cast<Op>(i);
    EXPECT_EQ(OpFromName(OpName(op)), op);
  }
  EXPECT_EQ(OpFromName("no_such_op"), std::nullopt);
}

}  // namespace
}  // namespace quorbel::emu
