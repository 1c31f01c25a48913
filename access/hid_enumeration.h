// SPDX-License-Identifier: BSD-2-Clause
// Finding HID keys: the process-wide HID binding, the walk over the present HID interfaces,
// the registry fallback's matching rules, and FindPort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorbel {

// What FindPort writes at most, its NUL included; a key path longer than this is not handed out.
inline constexpr std::size_t kKeyPathCapacity = 260;

// The (vendor, product) pairs of a key; the order within a pair matters.
bool IsKeyIdentity(std::uint16_t vendor, std::uint16_t product);

// Binds the system's HID services once per process. Safe from several threads at once; a
// failed binding leaves nothing behind and is tried again by the next call.
bool BindHidLibraries();

// The device path of the key of `index` in the order of the walk (a negative index is never
// reached). Falls back to EnumerateRegistryKeys when the interface set cannot be made.
bool EnumerateHidKeys(int index, std::string* path);

// The registry's HID interface class subkeys whose names, from their fifth character on, begin
// with "HID#Vid_3689&Pid_3689" in any letter case; index 0 to 254. The path is "\\?\" followed
// by the subkey name from its fifth character on.
bool EnumerateRegistryKeys(int index, std::string* path);

// FindPort's work under the key lock: clears path[0..7], then writes the key's path with its
// NUL (at most kKeyPathCapacity bytes). RC_OK or RC_NO_KEY.
int FindPort(int index, char* path);

}  // namespace quorbel
