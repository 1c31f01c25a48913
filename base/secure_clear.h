// SPDX-License-Identifier: BSD-2-Clause
// Clearing secrets (PINs, passwords, private keys, plaintexts) from memory the library owns
// before it is freed or goes out of scope. OPENSSL_cleanse is used because a plain memset of
// a buffer that is never read again may be removed by the compiler.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <type_traits>

namespace quorbel {

inline void SecureClear(void* bytes, std::size_t length) {
  if (bytes && length) OPENSSL_cleanse(bytes, length);
}

// A whole object or array of plain bytes (never a pointer: that would clear the pointer).
template <typename T>
inline void SecureClear(T& object) {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
  SecureClear(&object, sizeof object);
}

// Clears a buffer when the scope it guards ends, on every path out of it.
class ScopedClear {
 public:
  ScopedClear(void* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
  template <typename T>
  explicit ScopedClear(T& object) : ScopedClear(&object, sizeof object) {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
  }
  ~ScopedClear() { SecureClear(bytes_, length_); }
  ScopedClear(const ScopedClear&) = delete;
  ScopedClear& operator=(const ScopedClear&) = delete;

 private:
  void* bytes_;
  std::size_t length_;
};

}  // namespace quorbel
