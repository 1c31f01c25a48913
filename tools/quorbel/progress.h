// SPDX-License-Identifier: BSD-2-Clause
// A progress line on standard error for key operations that go piece by piece and take a while:
// bytes, pieces, rate and time left, shown once a second has passed, only on a terminal.
// QUORBEL_PROGRESS_AFTER_MS sets another wait than the second, for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorbel::cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // `shown` false (not a terminal, or --quiet) makes every call a no-op.
  Progress(std::string doing, std::size_t totalBytes, std::size_t totalPieces, bool shown);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // So far: `bytes` of the input and `pieces` of the key's pieces are done; the `last` update
  // is drawn even within a redraw's interval.
  void Update(std::size_t bytes, std::size_t pieces, bool last = false);
  // Ends the line, if one was shown.
  void Finish();

  // "1.5 MiB of 2.0 MiB, 12000/16384 pieces, 58.2 KiB/s, 9 s left"
  static std::string Line(std::size_t bytes, std::size_t totalBytes, std::size_t pieces,
                          std::size_t totalPieces, double seconds);

 private:
  std::string doing_;
  std::size_t totalBytes_;
  std::size_t totalPieces_;
  bool shown_;
  std::chrono::milliseconds quietFor_;  // silent this long first
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

// Whether a progress line may be shown: standard error is a terminal and --quiet is not given.
bool ProgressWanted(bool quiet);

// Runs `call(offset, count)` over `total` pieces in runs of whole pieces, so that the line can
// move between them; stops at the first result other than 0 and gives it. `pieceBytes` is the
// input bytes of one piece, for the line.
int InPieces(Progress& progress, std::size_t totalPieces, std::size_t inputBytes,
             std::size_t pieceBytes, const std::function<int(std::size_t, std::size_t)>& call);

}  // namespace quorbel::cli
