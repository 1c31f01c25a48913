// SPDX-License-Identifier: BSD-2-Clause
// SM3 of bytes the library's exports cannot take: its digest functions hash NUL-terminated
// texts, so files of any size and content are hashed with OpenSSL's SM3, piece by piece.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorbel::cli {

class Sm3Stream {
 public:
  Sm3Stream();
  ~Sm3Stream();
  Sm3Stream(const Sm3Stream&) = delete;
  Sm3Stream& operator=(const Sm3Stream&) = delete;
  void Update(std::span<const std::uint8_t> bytes);
  // The digest as 64 uppercase hex digits; the stream is spent.
  std::string Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quorbel::cli
