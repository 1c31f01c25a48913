// SPDX-License-Identifier: BSD-2-Clause
// The one piecewise loop of the commands that carry more than one request can.
#pragma once

#include <algorithm>
#include <cstddef>

#include "quorbel_result_codes.h"

namespace quorbel {

// Hands `length` bytes to `piece` as (offset, size): whole pieces of `step` bytes from offset 0,
// then the shorter rest. The first failing piece ends the loop with its code; the pieces
// before it stay done.
template <typename Piece>
int ForEachPiece(std::size_t length, std::size_t step, Piece&& piece) {
  for (std::size_t offset = 0; offset < length; offset += step) {
    if (const int rc = piece(offset, std::min(step, length - offset)); rc != RC_OK) return rc;
  }
  return RC_OK;
}

}  // namespace quorbel
