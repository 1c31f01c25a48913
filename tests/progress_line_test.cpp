// SPDX-License-Identifier: BSD-2-Clause
// The words of the tool's progress line: sizes in binary units, pieces, rate, time left.
#include <gtest/gtest.h>

#include "tools/quorbel/progress.h"

namespace quorbel::cli {
namespace {

TEST(ProgressLine, SaysBytesPiecesRateAndTimeLeft) {
  struct Case {
    std::size_t bytes, totalBytes, pieces, totalPieces;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1048576, 0, 8192, 0.0, "0 B of 1.0 MiB, 0/8192 pieces, 0 B/s"},
      {1000, 1048576, 8, 8192, 1.0, "1000 B of 1.0 MiB, 8/8192 pieces, 1000 B/s, 1048 s left"},
      {524288, 1048576, 4096, 8192, 8.0,
       "512.0 KiB of 1.0 MiB, 4096/8192 pieces, 64.0 KiB/s, 8 s left"},
      {1048576, 1048576, 8192, 8192, 16.0, "1.0 MiB of 1.0 MiB, 8192/8192 pieces, 64.0 KiB/s"},
      {3 * 1073741824ull, 4 * 1073741824ull, 10, 20, 3.0,
       "3.0 GiB of 4.0 GiB, 10/20 pieces, 1.0 GiB/s, 1 s left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Progress::Line(c.bytes, c.totalBytes, c.pieces, c.totalPieces, c.seconds), c.line);
  }
}

// The calls cover every piece once, in runs of whole pieces, and stop at the first failure.
TEST(ProgressLine, RunsOfPiecesCoverEveryPieceOnceAndStopAtAFailure) {
  Progress quiet("working", 100, 40, false);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  EXPECT_EQ(InPieces(quiet, 40, 100, 3,
                     [&](std::size_t first, std::size_t count) {
                       runs.emplace_back(first, count);
                       return 0;
                     }),
            0);
  EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 16}, {16, 16}, {32, 8}}));
  runs.clear();
  EXPECT_EQ(InPieces(quiet, 40, 100, 3,
                     [&](std::size_t first, std::size_t count) {
                       runs.emplace_back(first, count);
                       return first == 16 ? -7 : 0;
                     }),
            -7);
  EXPECT_EQ(runs.size(), 2u);
}

}  // namespace
}  // namespace quorbel::cli
