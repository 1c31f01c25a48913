// SPDX-License-Identifier: BSD-2-Clause
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorbel::cli {
namespace {

// Shown only for work that outlasts this: a quick command stays silent.
constexpr auto kQuietFor = std::chrono::milliseconds(1000);

// QUORBEL_PROGRESS_AFTER_MS, for tests: how long to stay silent, in place of a second, so that
// whether the line shows does not depend on how fast the machine is. Digits only, at most an
// hour; anything else leaves the second.
std::chrono::milliseconds QuietFor() {
  const char* given = std::getenv("QUORBEL_PROGRESS_AFTER_MS");
  if (given == nullptr || *given == '\0' || std::strlen(given) > 7) return kQuietFor;
  for (const char* c = given; *c; ++c) {
    if (*c < '0' || *c > '9') return kQuietFor;
  }
  const long ms = std::strtol(given, nullptr, 10);
  return ms <= 3'600'000 ? std::chrono::milliseconds(ms) : kQuietFor;
}
// At most ten redraws a second.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Pieces per library call: small enough to move the line often, large enough that the calls'
// own cost stays small beside the key's.
constexpr std::size_t kPiecesPerCall = 16;

std::string Size(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

void Write(const std::string& text) {
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace

bool ProgressWanted(bool quiet) {
  return !quiet && ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string doing, std::size_t totalBytes, std::size_t totalPieces, bool shown)
    : doing_(std::move(doing)),
      totalBytes_(totalBytes),
      totalPieces_(totalPieces),
      shown_(shown),
      quietFor_(QuietFor()) {}

Progress::~Progress() {
  Finish();
}

std::string Progress::Line(std::size_t bytes, std::size_t totalBytes, std::size_t pieces,
                           std::size_t totalPieces, double seconds) {
  double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  std::string line = Size(static_cast<double>(bytes)) + " of " +
                     Size(static_cast<double>(totalBytes)) + ", " + std::to_string(pieces) + "/" +
                     std::to_string(totalPieces) + " pieces, " + Size(rate) + "/s";
  if (rate > 0 && bytes < totalBytes) {
    long long left = std::llround(static_cast<double>(totalBytes - bytes) / rate);
    line += ", " + std::to_string(left) + " s left";
  }
  return line;
}

void Progress::Update(std::size_t bytes, std::size_t pieces, bool last) {
  if (!shown_) return;
  Clock::time_point now = Clock::now();
  if (now - start_ < quietFor_ || (drawn_ && !last && now - last_ < kRedrawEvery)) return;
  last_ = now;
  drawn_ = true;
  double seconds = std::chrono::duration<double>(now - start_).count();
  // Back to the line's start and cleared to its end: the line is redrawn in place.
  Write("\r" + doing_ + ": " + Line(bytes, totalBytes_, pieces, totalPieces_, seconds) + "\033[K");
}

void Progress::Finish() {
  if (!drawn_) return;
  drawn_ = false;
  Write("\n");
}

int InPieces(Progress& progress, std::size_t totalPieces, std::size_t inputBytes,
             std::size_t pieceBytes, const std::function<int(std::size_t, std::size_t)>& call) {
  for (std::size_t done = 0; done < totalPieces;) {
    std::size_t count = std::min(kPiecesPerCall, totalPieces - done);
    if (int rc = call(done, count); rc != 0) {
      progress.Finish();
      return rc;
    }
    done += count;
    progress.Update(std::min(inputBytes, done * pieceBytes), done);
  }
  progress.Update(inputBytes, totalPieces, true);
  progress.Finish();
  return 0;
}

}  // namespace quorbel::cli
