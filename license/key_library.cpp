// SPDX-License-Identifier: BSD-2-Clause
#include "license/key_library.h"

#include <dlfcn.h>

#include <type_traits>

#include "quorbel_version.h"

namespace quorbel::license {

#define QUORBEL_LICENSE_STRING_(x) #x
#define QUORBEL_LICENSE_SONAME_(major) "libquorbel.so." QUORBEL_LICENSE_STRING_(major)

bool KeyLibrary::Open(const char* path) {
  // Never unloaded: the library keeps OpenSSL's state and its caches for the process, and the
  // tool or the application may hold the same copy.
  handle = ::dlopen(path ? path : QUORBEL_LICENSE_SONAME_(QUORBEL_VERSION_MAJOR),
                    RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return false;
  bool all = true;
  auto bind = [&](const char* symbol, auto& pointer) {
    void* found = ::dlsym(handle, symbol);
    all = all && found;
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(found);
  };
#define QUORBEL_LICENSE_BIND_(name) bind(#name, name);
  QUORBEL_LICENSE_EXPORTS(QUORBEL_LICENSE_BIND_)
#undef QUORBEL_LICENSE_BIND_
  if (!all) Close();
  return all;
}

void KeyLibrary::Close() {
  if (handle) ::dlclose(handle);
  *this = KeyLibrary{};
}

}  // namespace quorbel::license
