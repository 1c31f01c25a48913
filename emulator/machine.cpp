// SPDX-License-Identifier: BSD-2-Clause
// The machine's device table: what it is built of, and opening and closing its devices. The
// HID faces, the key disk, the locks and the record each have a file of their own
// (machine_hid.cpp, machine_disk.cpp, machine_locks.cpp, machine_record.cpp).
#include "emulator/machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "emulator/machine_operation.h"

namespace quorbel::emu {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether `path` is "\\.\X:" for some letter X; the letter in upper case.
std::optional<char> DrivePathLetter(std::string_view path) {
  if (path.size() != 6 || path.substr(0, 4) != "\\\\.\\" || path[5] != ':') return std::nullopt;
  const unsigned char letter = static_cast<unsigned char>(path[4]);
  if (!std::isalpha(letter)) return std::nullopt;
  return static_cast<char>(std::toupper(letter));
}

std::optional<char> DesignatorLetter(std::string_view designator) {
  if (designator.size() != 2 || designator[1] != ':') return std::nullopt;
  const unsigned char letter = static_cast<unsigned char>(designator[0]);
  if (!std::isalpha(letter)) return std::nullopt;
  return static_cast<char>(std::toupper(letter));
}

}  // namespace

// --- building ---------------------------------------------------------------------------

int Machine::AddKey(const KeyState& state) {
  std::lock_guard lock(mutex_);
  keys_.emplace_back(state);
  return static_cast<int>(keys_.size()) - 1;
}

int Machine::AddHidDevice(HidDeviceSpec spec) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(hids_.size());
  if (spec.path.empty()) {
    // Made up in the form of the platform the library is built for, so that what a program
    // shows of an emulated key looks like what it shows of a real one.
    char path[128];
#ifdef _WIN32
    std::snprintf(
        path, sizeof path,
        "\\\\?\\hid#vid_%04x&pid_%04x#7&emu&0&%04d#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        spec.vendor, spec.product, index);
#else
    std::snprintf(path, sizeof path, "/dev/hidraw%d", index);
#endif
    spec.path = path;
  }
  hids_.push_back(HidDevice{"hid" + std::to_string(index), std::move(spec)});
  return index;
}

int Machine::AddFactoryKey() {
  const int k = AddKey();
  HidDeviceSpec spec;
  spec.key = k;
  AddHidDevice(spec);
  return k;
}

void Machine::AddDrive(DriveSpec spec) {
  std::lock_guard lock(mutex_);
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(spec.letter)));
  spec.letter = letter;
  drives_[letter] = Drive{std::string{letter, ':'}, spec};
}

void Machine::SetRegistry(std::vector<std::string> subkeys) {
  std::lock_guard lock(mutex_);
  registry_ = std::move(subkeys);
}

void Machine::Replug(int key) {
  std::lock_guard lock(mutex_);
  const bool hidOnly = keys_.at(key).state.HidOnly();
  for (auto& [letter, drive] : drives_) {
    if (drive.spec.key == key) drive.present = !hidOnly;
  }
}

Machine::Key& Machine::key(int index) {
  std::lock_guard lock(mutex_);
  return keys_.at(index);
}

Machine::HidDevice& Machine::hid(int index) {
  std::lock_guard lock(mutex_);
  return hids_.at(index);
}

Machine::Drive& Machine::drive(char letter) {
  std::lock_guard lock(mutex_);
  auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == drives_.end()) throw std::out_of_range("no such drive");
  return it->second;
}

const Machine::OpenedDevice* Machine::Find(MachineId device) const {
  auto it = open_.find(device);
  return it == open_.end() ? nullptr : &it->second;
}

std::string Machine::DeviceName(MachineId device) const {
  const OpenedDevice* d = Find(device);
  if (!d) return "";
  if (d->hid >= 0) return hids_[d->hid].name;
  return std::string{d->drive, ':'};
}

Machine::Drive* Machine::FindDrive(const std::string& designator) {
  const auto letter = DesignatorLetter(designator);
  if (!letter) return nullptr;
  auto it = drives_.find(*letter);
  return it == drives_.end() || !it->second.present ? nullptr : &it->second;
}

// --- the device table ---------------------------------------------------------------------

MachineId Machine::OpenDevice(const std::string& path) {
  Operation op(*this, Op::kOpen);
  OpenedDevice d;
  std::string name = path;
  bool found = false;
  if (const auto letter = DrivePathLetter(path)) {
    auto it = drives_.find(*letter);
    if (it != drives_.end()) {
      name = it->second.designator;
      found = it->second.present;
      d.drive = *letter;
    }
  } else {
    for (std::size_t i = 0; i < hids_.size(); ++i) {
      if (!SameText(hids_[i].spec.path, path)) continue;
      name = hids_[i].name;
      found = hids_[i].present && !hids_[i].exclusive;
      d.hid = static_cast<int>(i);
      break;
    }
  }
  op.Begin(std::move(name));
  if (!op.Require(found)) return kNoId;
  const MachineId id = nextId_++;
  open_[id] = d;
  return id;
}

void Machine::CloseDevice(MachineId device) {
  Operation op(*this, Op::kClose, device);
  op.Require(open_.erase(device) == 1);
}

// --- the clock --------------------------------------------------------------------------------

std::int64_t Machine::CalendarTimeSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace quorbel::emu
