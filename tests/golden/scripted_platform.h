// SPDX-License-Identifier: BSD-2-Clause
// A platform that plays one key from a script of frames written out by hand: each expected
// request, byte for byte, and the key's literal answer to it. Anything the script does not
// expect (another request, another device, a walk, a drive query) fails the test and the
// operation, as a regression suite replaying captured frames does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "support/hex.h"
#include "support/key_disk_record.h"

namespace quorbel::test {

// One frame of the key's traffic, in hexadecimal text (blanks between bytes are free).
//   HID route: `out` is the feature report handed over, report ID first; the rest of the report
//   must be zero. `in` is the report read back; the rest is zero. An empty `out` expects no
//   report to go out before the read; an empty `in` expects no read.
//   U-disk route: `cdb` is the whole 16-byte CDB; a data-out frame's `out` is the whole data
//   block, a data-in frame's `in` the data the key delivers.
struct Frame {
  std::string out;
  std::string in;
  std::string cdb = {};
};

class ScriptedPlatform : public Platform {
 public:
  // The key at `keyPath` (a HID path, or "\\.\E:" for its disk) with the feature report
  // length `featureLength`.
  ScriptedPlatform(std::string keyPath, std::uint16_t featureLength, std::vector<Frame> frames)
      : path_(std::move(keyPath)), featureLength_(featureLength), frames_(std::move(frames)) {}

  // Every frame played, and the key closed as often as it was opened.
  void ExpectDone() const {
    EXPECT_EQ(next_, frames_.size()) << "frames the library never sent";
    EXPECT_EQ(pendingIn_, nullptr) << "an answer the library never read";
    EXPECT_EQ(opens_, closes_) << "the key was left open";
  }
  int opens() const { return opens_; }

  DeviceHandle OpenDevice(const char* path) override {
    if (!path || path_ != path) return Unexpected("open of " + std::string(path ? path : "null"));
    ++opens_;
    return kDevice;
  }
  void CloseDevice(DeviceHandle device) override {
    if (device == kDevice) ++closes_;
  }

  bool HidAttributes(DeviceHandle, std::uint16_t*, std::uint16_t*) override {
    return Unexpected("HID attributes");
  }
  bool HidFeatureReportLength(DeviceHandle device, std::uint16_t* length) override {
    if (device != kDevice) return Unexpected("capabilities of another device");
    *length = featureLength_;
    return true;
  }
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override {
    if (pendingIn_) return Unexpected("a report out before the last answer was read");
    const Frame* frame = Next("a feature report going out");
    if (!frame || device != kDevice) return false;
    if (frame->out.empty()) return Unexpected("a report out where the script reads only");
    EXPECT_EQ(length, featureLength_) << "the report is the whole feature report";
    const std::vector<std::uint8_t> sent(report, report + length);
    EXPECT_EQ(ToHex(sent), ToHex(Padded(frame->out, length))) << "frame " << next_ - 1;
    if (!frame->in.empty()) pendingIn_ = frame;
    return true;
  }
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override {
    const Frame* frame = pendingIn_;
    pendingIn_ = nullptr;
    if (!frame) frame = Next("a feature report read");
    if (!frame || device != kDevice) return false;
    if (frame->in.empty()) return Unexpected("a report read the script does not expect");
    EXPECT_EQ(report[0], 0x01) << "answers are read as report 1";
    EXPECT_EQ(length, featureLength_);
    const std::vector<std::uint8_t> answer = Padded(frame->in, length);
    std::memcpy(report, answer.data(), length);
    return true;
  }

  bool ScsiPassThrough(DeviceHandle device, ScsiPassThroughRecord* record) override {
    const Frame* frame = Next("a SCSI command");
    if (!frame || device != kDevice) return false;
    const ScsiPassThroughDirect& s = record->sptd;
    // The record as the pass-through wants it; the same for both phases.
    ExpectTheKeyDiskRecordForm(s);
    EXPECT_EQ(s.CdbLength, 16);
    EXPECT_EQ(ToHex(s.Cdb, 16), ToHex(FromHex(frame->cdb))) << "frame " << next_ - 1;
    const auto* data = static_cast<std::uint8_t*>(s.DataBuffer);
    if (!frame->out.empty()) {
      EXPECT_EQ(s.DataIn, 0);
      EXPECT_EQ(ToHex(data, s.DataTransferLength), ToHex(FromHex(frame->out)));
    } else {
      EXPECT_EQ(s.DataIn, 1);
      const std::vector<std::uint8_t> answer = Padded(frame->in, s.DataTransferLength);
      std::memcpy(record->sptd.DataBuffer, answer.data(), answer.size());
    }
    record->sptd.ScsiStatus = 0;
    return true;
  }
  void* AllocateTransferBuffer(std::size_t length) override { return std::calloc(length + 1, 1); }
  void FreeTransferBuffer(void* buffer) override { std::free(buffer); }

  bool BindHid() override { return true; }
  InterfaceSet OpenHidInterfaceSet() override {
    Unexpected("a HID walk");
    return kNoInterfaceSet;
  }
  bool HidInterfacePath(InterfaceSet, std::uint32_t, std::string*) override {
    return Unexpected("a HID walk");
  }
  void CloseHidInterfaceSet(InterfaceSet) override {}
  bool OpenHidClassRegistryKey() override { return Unexpected("the registry"); }
  bool HidClassRegistrySubkey(std::uint32_t, std::size_t, std::string*) override {
    return Unexpected("the registry");
  }
  void CloseHidClassRegistryKey() override {}

  std::uint32_t LogicalDriveStrings(char*, std::uint32_t) override {
    Unexpected("the drive list");
    return 0;
  }
  unsigned GetDriveType(const char*) override {
    Unexpected("a drive type");
    return kDriveUnknown;
  }
  unsigned SetErrorMode(unsigned) override { return 0; }
  bool GetDiskGeometry(const char*, DiskGeometry*) override { return Unexpected("geometry"); }

  // The lock is the frame's matter, not the key's: always granted.
  LockHandle CreateNamedLock(const char*) override { return 1; }
  bool WaitNamedLock(LockHandle) override { return true; }
  void ReleaseNamedLock(LockHandle) override {}
  void CloseNamedLock(LockHandle) override {}
  std::int64_t CalendarTimeSeconds() override { return 0; }

 private:
  static constexpr DeviceHandle kDevice = 7;

  // The frame's bytes, made `length` long with zeros; a frame longer than that is a mistake.
  static std::vector<std::uint8_t> Padded(const std::string& text, std::size_t length) {
    std::vector<std::uint8_t> bytes = FromHex(text);
    EXPECT_LE(bytes.size(), length) << text;
    bytes.resize(length, 0);
    return bytes;
  }

  const Frame* Next(const std::string& what) {
    if (next_ >= frames_.size()) {
      Unexpected(what + " after the last frame");
      return nullptr;
    }
    return &frames_[next_++];
  }

  bool Unexpected(const std::string& what) {
    ADD_FAILURE() << "the script does not expect " << what;
    return false;
  }

  std::string path_;
  std::uint16_t featureLength_;
  std::vector<Frame> frames_;
  std::size_t next_ = 0;
  const Frame* pendingIn_ = nullptr;
  int opens_ = 0;
  int closes_ = 0;
};

}  // namespace quorbel::test
