// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/hid_descriptor.h"

#include <array>
#include <vector>

namespace quorbel {
namespace {

// Item types and the tags that bear on report lengths (HID 1.11, 6.2.2).
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kTagFeature = 0xB;
constexpr unsigned kTagReportSize = 0x7;
constexpr unsigned kTagReportId = 0x8;
constexpr unsigned kTagReportCount = 0x9;
constexpr unsigned kTagPush = 0xA;
constexpr unsigned kTagPop = 0xB;
// Has to be tested before the short-item decoding, which would read 0xFE as tag 15, type 3 with
// two data bytes.
constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Values that stay in force from one main item to the next until changed; Push and Pop save and
// restore them as a whole.
struct GlobalState {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;
};

// Bits cannot exceed what a 16-bit byte length less the ID byte can describe.
constexpr std::uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;

}  // namespace

std::optional<std::uint16_t> FeatureReportByteLength(std::span<const std::uint8_t> descriptor) {
  std::array<std::uint64_t, 256> featureBits{};  // per report ID; 0 when IDs are not used
  std::vector<GlobalState> stack;
  GlobalState globals;
  bool anyFeature = false;

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::uint8_t prefix = descriptor[pos];
    if (prefix == kLongItemPrefix) {
      // Long items carry no report layout; only their length matters.
      if (descriptor.size() - pos < 3) return std::nullopt;
      const std::size_t dataSize = descriptor[pos + 1];
      // The check above guarantees three bytes, so this subtraction cannot wrap.
      if (descriptor.size() - pos - 3 < dataSize) return std::nullopt;
      pos += 3 + dataSize;
      continue;
    }
    // Size code 3 stands for four data bytes; 0 to 2 are literal.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const unsigned type = (prefix >> 2) & 3;
    const unsigned tag = prefix >> 4;
    if (descriptor.size() - pos - 1 < size) return std::nullopt;
    // Data is little-endian, and an item without data gives 0. Example: 96 00 01 is a Report Count
    // with two bytes, value 256.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + size;

    if (type == kTypeGlobal) {
      switch (tag) {
        case kTagReportSize:
          globals.reportSize = value;
          break;
        case kTagReportCount:
          globals.reportCount = value;
          break;
        case kTagReportId:
          // This range also keeps the ID a valid index into featureBits.
          if (value == 0 || value > 255) return std::nullopt;
          globals.reportId = value;
          break;
        case kTagPush:
          stack.push_back(globals);
          break;
        case kTagPop:
          if (stack.empty()) return std::nullopt;
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    } else if (type == kTypeMain && tag == kTagFeature) {
      std::uint64_t& bits = featureBits[globals.reportId];
      // Feature items under one ID add up to one report. Widening before multiplying, with the
      // running sum capped below, rules out 64-bit overflow.
      bits += static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
      if (bits > kMaxReportBits) return std::nullopt;
      anyFeature = true;
    }
  }

  // A Feature item of zero bits still counts as present and yields 1, not 0.
  if (!anyFeature) return 0;
  std::uint64_t longest = 0;
  for (std::uint64_t bits : featureBits) {
    if (bits > longest) longest = bits;
  }
  // Partial bytes round up: 9 bits give 2 + 1 = 3. The cap on bits keeps the result within 65535.
  return static_cast<std::uint16_t>((longest + 7) / 8 + 1);
}

}  // namespace quorbel
