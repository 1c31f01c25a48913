// SPDX-License-Identifier: BSD-2-Clause
// The HID report-descriptor parser on arbitrary descriptors.
#include <cstdint>
#include <vector>

#include "platform/linux/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> descriptor(data, data + size);  // exactly its bytes
  (void)quorbel::FeatureReportByteLength(descriptor);
  return 0;
}
