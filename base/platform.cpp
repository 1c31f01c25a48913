// SPDX-License-Identifier: BSD-2-Clause
#include "base/platform.h"

#include <atomic>

#include "base/diagnostic_log.h"

namespace quorbel {

namespace {
std::atomic<Platform*> g_override{nullptr};
}

Platform& UnloggedPlatform() {
  Platform* p = g_override.load(std::memory_order_acquire);
  return p ? *p : DefaultPlatform();
}

Platform& CurrentPlatform() {
  return DiagnosticLogOn() ? LoggingPlatform() : UnloggedPlatform();
}

Platform* SetPlatformOverride(Platform* platform) {
  return g_override.exchange(platform, std::memory_order_acq_rel);
}

std::int64_t CalendarTimeSeconds() {
  return CurrentPlatform().CalendarTimeSeconds();
}

}  // namespace quorbel
