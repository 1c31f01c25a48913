// SPDX-License-Identifier: BSD-2-Clause
// Reading the user's files: bounded, and only what can hold data (a regular file, a pipe, or
// standard input as "-"), so that a folder or a device never reaches a key as empty or
// endless input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorbel::cli {

using Bytes = std::vector<std::uint8_t>;

// Inputs larger than any command takes.
inline constexpr std::size_t kMaxDataFile = 1 << 20;
inline constexpr std::size_t kMaxSecretFile = 4096;

// The bytes of `path` ("-": standard input), at most `limit` of them; UsageFailure naming
// `what` and the path otherwise.
Bytes ReadInputFile(const std::string& path, std::size_t limit, const std::string& what);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace quorbel::cli
