// SPDX-License-Identifier: BSD-2-Clause
// What the fuzz targets share: an emulated machine with one factory key behind hid0 and its
// disk at E:, made afresh for every input so that no input depends on the ones before it, and
// a reader that takes the input apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"

namespace quorbel::fuzz {

inline constexpr char kHidPath[] = "";
inline constexpr char kDiskPath[] = "\\\\.\\E:";

class FuzzRig {
 public:
  // featureReportLength: the key's HID report length.
  explicit FuzzRig(std::uint16_t featureReportLength = emu::kFactoryFeatureReportLength);
  ~FuzzRig();
  FuzzRig(const FuzzRig&) = delete;
  FuzzRig& operator=(const FuzzRig&) = delete;

  emu::Machine& machine() { return *machine_; }
  EmulatedPlatform& platform() { return *platform_; }

 private:
  std::unique_ptr<emu::Machine> machine_;
  std::unique_ptr<EmulatedPlatform> platform_;
  Platform* previous_;
};

// Takes the fuzzer's bytes apart: numbers from the front, texts up to a separator.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  bool empty() const { return pos_ >= size_; }
  // The bytes up to the next NUL (or the end), without it; a text therefore never holds a NUL.
  std::string Text();
  // The next `count` bytes (fewer at the end).
  std::vector<std::uint8_t> Bytes(std::size_t count);
  // Whatever is left.
  std::vector<std::uint8_t> Rest() { return Bytes(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A heap copy of exactly `size` bytes, so that the sanitizer sees a read or write past the end.
class Exact {
 public:
  explicit Exact(std::size_t size, std::uint8_t fill = 0) : bytes_(size, fill) {}
  static Exact Of(const std::string& text) {  // the text with its NUL
    Exact e(text.size() + 1);
    std::copy(text.begin(), text.end(), e.bytes_.begin());
    return e;
  }
  // `size` bytes (at least one, at least the bytes' count) starting with `bytes`.
  static Exact From(const std::vector<std::uint8_t>& bytes, std::size_t size = 0) {
    Exact e(std::max<std::size_t>({size, bytes.size(), 1}));
    std::copy(bytes.begin(), bytes.end(), e.bytes_.begin());
    return e;
  }
  std::uint8_t* data() { return bytes_.data(); }
  char* text() { return reinterpret_cast<char*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quorbel::fuzz
