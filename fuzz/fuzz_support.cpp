// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz_support.h"

#include "access/hid_binding_testing.h"

namespace quorbel {

// Nothing here runs without a rig installed; a stray call finds an empty machine.
Platform& DefaultPlatform() {
  static emu::Machine* machine = new emu::Machine;
  static EmulatedPlatform* platform = new EmulatedPlatform(*machine);
  return *platform;
}

namespace fuzz {

FuzzRig::FuzzRig(std::uint16_t featureReportLength)
    : machine_(std::make_unique<emu::Machine>()),
      platform_(std::make_unique<EmulatedPlatform>(*machine_)) {
  const int key = machine_->AddKey();
  emu::HidDeviceSpec hid;
  hid.key = key;
  hid.featureReportLength = featureReportLength;
  machine_->AddHidDevice(hid);
  emu::DriveSpec disk;
  disk.key = key;
  machine_->AddDrive(disk);
  ResetHidBindingForTesting();
  previous_ = SetPlatformOverride(platform_.get());
}

FuzzRig::~FuzzRig() {
  SetPlatformOverride(previous_);
  ResetHidBindingForTesting();
}

std::string Input::Text() {
  std::string text;
  while (pos_ < size_) {
    const char c = static_cast<char>(data_[pos_++]);
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::vector<std::uint8_t> Input::Bytes(std::size_t count) {
  const std::size_t n = std::min(count, size_ - pos_);
  std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
  pos_ += n;
  return out;
}

}  // namespace fuzz
}  // namespace quorbel
