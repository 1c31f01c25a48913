// SPDX-License-Identifier: BSD-2-Clause
// The HID work buffers are cleared once a report has gone out or come in: requests carry PINs,
// passwords and keys, answers private keys and plaintexts. The library clears with
// OPENSSL_cleanse; this binary's own definition of it (found before libcrypto's) notes which
// memory was cleared, and a platform over the emulated one notes where each report lay.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "access/report_exchange.h"
#include "base/forwarding_platform.h"
#include "support/emulated_key.h"

namespace {

using Range = std::pair<const std::uint8_t*, std::size_t>;
bool g_noting = false;
std::vector<Range> g_cleared;

}  // namespace

extern "C" void OPENSSL_cleanse(void* bytes, std::size_t length) {
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < length; ++i) p[i] = 0;
  if (g_noting) g_cleared.emplace_back(static_cast<const std::uint8_t*>(bytes), length);
}

namespace quorbel {
namespace {

class NotingReports : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  bool HidSetFeature(DeviceHandle device, const std::uint8_t* report, std::size_t length) override {
    reports.emplace_back(report, length);
    return ForwardingPlatform::HidSetFeature(device, report, length);
  }
  bool HidGetFeature(DeviceHandle device, std::uint8_t* report, std::size_t length) override {
    reports.emplace_back(report, length);
    return ForwardingPlatform::HidGetFeature(device, report, length);
  }
  std::vector<Range> reports;
};

bool Covered(const Range& report) {
  for (const Range& cleared : g_cleared) {
    if (cleared.first <= report.first &&
        report.first + report.second <= cleared.first + cleared.second) {
      return true;
    }
  }
  return false;
}

TEST(ReportBuffers, AreClearedOnceTheReportHasGoneOutOrComeIn) {
  test::EmulatedKey key;
  NotingReports noting(&key.platform());
  Platform* previous = SetPlatformOverride(&noting);
  const std::string path = key.HidPath();
  // A request carrying a password.
  std::uint8_t request[32] = {0, 0x03, 0, 0, 0, 8, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  std::uint8_t response[16] = {};
  g_cleared.clear();
  g_noting = true;
  KeyCommand(path.c_str(), request, sizeof request - 1, response,
             sizeof response);  // byte 0 and 31 more
  g_noting = false;
  SetPlatformOverride(previous);
  ASSERT_EQ(noting.reports.size(), 2u) << "one report out, one in";
  for (const Range& report : noting.reports) {
    EXPECT_TRUE(Covered(report)) << "a report of " << report.second << " bytes left uncleared";
  }
}

}  // namespace
}  // namespace quorbel
