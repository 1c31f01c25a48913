// SPDX-License-Identifier: BSD-2-Clause
// A mount of a test's own in a mount namespace of its own, reaching no other namespace.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <string>

namespace quorbel::test {

// Makes private the mount that a new mount at `path` would land on, in the caller's (new)
// mount namespace: the first of `path` and its parents that is a mount point, so that it
// works in a chroot too, where / need not be one. False when none is one inside the root.
inline bool MakeMountAbovePrivate(std::string path) {
  for (;;) {
    if (::mount(nullptr, path.c_str(), nullptr, MS_PRIVATE, nullptr) == 0) return true;
    if (errno != EINVAL || path == "/") return false;  // EINVAL: not a mount point
    const auto slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

}  // namespace quorbel::test
