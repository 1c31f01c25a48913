// SPDX-License-Identifier: BSD-2-Clause
// Reading the user's files: bounded, and only what can hold data (a regular file, a pipe, or
// standard input as "-"), so that a folder or a device never reaches a key as empty or
// endless input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
// The same, handed to `take` a piece at a time as it is read, for inputs of any size.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();
void ReadInputChunks(const std::string& path, std::size_t limit, const std::string& what,
                     const std::function<void(std::span<const std::uint8_t>)>& take);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace quorbel::cli
