// SPDX-License-Identifier: BSD-2-Clause
// The feature report length of a HID device, computed from its report descriptor the way the
// Windows HID parser fills HIDP_CAPS.FeatureReportByteLength: the largest feature report over
// all report IDs, in whole bytes, plus one byte for the report ID. The report-ID byte is
// counted also when the device uses no report IDs, and a device without feature reports has
// length 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorbel {

// Nullopt for a descriptor that cannot be parsed: an item running past the end, a Pop without
// a Push, a Report ID of 0 or above 255, or a report longer than a 16-bit length can hold.
// Reads nothing outside `descriptor`.
std::optional<std::uint16_t> FeatureReportByteLength(std::span<const std::uint8_t> descriptor);

}  // namespace quorbel
