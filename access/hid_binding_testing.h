// SPDX-License-Identifier: BSD-2-Clause
// For tests, benchmarks and fuzzers only: the library itself never forgets its HID binding.
#pragma once

namespace quorbel {

// Forgets the process-wide HID binding, so that the next walk binds again, as in a fresh
// process (each test case starts afresh).
void ResetHidBindingForTesting();

}  // namespace quorbel
