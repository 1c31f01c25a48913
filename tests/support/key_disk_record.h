// SPDX-License-Identifier: BSD-2-Clause
// The fields of the pass-through record that every command to a key disk carries alike,
// whatever its direction, length or command block, on either platform.
#pragma once

#include <gtest/gtest.h>

#include "base/platform.h"

namespace quorbel::test {

inline void ExpectTheKeyDiskRecordForm(const ScsiPassThroughDirect& s) {
  EXPECT_EQ(s.Length, 56);
  EXPECT_EQ(s.PathId, 0);
  EXPECT_EQ(s.TargetId, 1);
  EXPECT_EQ(s.Lun, 0);
  EXPECT_EQ(s.SenseInfoLength, 24);
  EXPECT_EQ(s.TimeOutValue, 100u);
  EXPECT_EQ(s.SenseInfoOffset, 60u);
}

}  // namespace quorbel::test
