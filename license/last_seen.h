// SPDX-License-Identifier: BSD-2-Clause
// Expiry against the host clock and the latest time a check has seen on this account, kept in a
// file of the user's own (<dir>/<product>-<serial>.last-seen). The user can delete or rewrite
// it: it stops a clock set back by mistake or by someone who forgets the file, not a
// determined user (docs/licensing.md says what it can and cannot do).
#pragma once

#include <cstdint>
#include <string>

namespace quorbel::license {

// How far the clock may go back without counting as set back (a clock corrected by NTP).
inline constexpr std::int64_t kClockSlack = 300;

struct Times {
  std::int64_t now = 0;
  std::int64_t issued = 0;
  std::int64_t expires = 0;  // 0: never
};

// QL_OK, QL_CLOCK_BACK, QL_EXPIRED or QL_STATE_UNUSABLE. On QL_OK the file holds the latest time
// seen. A licence that never expires reads and writes no file.
int CheckTimes(const std::string& dir, std::uint32_t product, std::uint64_t serial,
               const Times& times);

// The default folder: $XDG_STATE_HOME/quorbel-license or ~/.local/state/quorbel-license; "" when
// neither can be named.
std::string DefaultStateDir();

}  // namespace quorbel::license
