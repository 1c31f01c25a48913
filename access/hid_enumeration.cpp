// SPDX-License-Identifier: BSD-2-Clause
#include "access/hid_enumeration.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

#include "access/hid_binding_testing.h"
#include "base/call_frame.h"
#include "base/platform.h"
#include "quorbel_result_codes.h"

namespace quorbel {

namespace {

struct KeyIdentity {
  std::uint16_t vendor;
  std::uint16_t product;
};
// A device matches only as a whole pair: 0x2020 with 0x4040 is a key, 0x2020 with 0x3689 is not.
constexpr KeyIdentity kKeyIdentities[] = {{0x3689, 0x3689}, {0x3689, 0x4040}, {0x2020, 0x4040}};

// The binding is written once and then only read; the mutex makes two first walks in two
// threads bind one after the other instead of at the same time.
std::mutex g_bindMutex;
std::atomic<bool> g_bound{false};

// The registry fallback goes by name alone and looks for the first pair of kKeyIdentities only.
constexpr std::string_view kRegistryPrefix = "HID#Vid_3689&Pid_3689";
constexpr std::size_t kRegistrySkip = 4;
constexpr int kRegistryIndexLimit = 254;
constexpr std::size_t kFirstSubkeyCapacity = 259;
constexpr std::size_t kLaterSubkeyCapacity = 199;
constexpr std::size_t kClearedPathBytes = 8;

bool RegistryNameMatches(std::string_view name) {
  // Skip and prefix together need 25 characters; a shorter name would make substr throw, or leave
  // a cut-off head that could equal just the start of the prefix.
  if (name.size() < kRegistrySkip + kRegistryPrefix.size()) return false;
  const std::string_view head = name.substr(kRegistrySkip, kRegistryPrefix.size());
  return std::equal(head.begin(), head.end(), kRegistryPrefix.begin(), [](char a, char b) {
    // tolower is undefined for negative values other than EOF, and a plain char can be negative.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool IsKeyIdentity(std::uint16_t vendor, std::uint16_t product) {
  return std::any_of(
      std::begin(kKeyIdentities), std::end(kKeyIdentities),
      [&](const KeyIdentity& k) { return k.vendor == vendor && k.product == product; });
}

bool BindHidLibraries() {
  if (g_bound.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(g_bindMutex);
  // Another thread may have bound while this one waited for the mutex.
  if (g_bound.load(std::memory_order_relaxed)) return true;
  if (!CurrentPlatform().BindHid()) return false;
  // Stored only after BindHid succeeds, with release order, so a thread that reads true at the
  // lock-free check also sees what the binding wrote.
  g_bound.store(true, std::memory_order_release);
  return true;
}

void ResetHidBindingForTesting() {
  std::lock_guard lock(g_bindMutex);
  g_bound.store(false, std::memory_order_release);
}

bool EnumerateHidKeys(int index, std::string* path) {
  if (!BindHidLibraries()) return false;
  Platform& platform = CurrentPlatform();
  const InterfaceSet set = platform.OpenHidInterfaceSet();
  if (set == kNoInterfaceSet) return EnumerateRegistryKeys(index, path);
  ScopeClose closeSet([&] { platform.CloseHidInterfaceSet(set); });
  int count = 0;
  bool found = false;
  std::string member;
  for (std::uint32_t i = 0; platform.HidInterfacePath(set, i, &member); ++i) {
    const DeviceHandle device = platform.OpenDevice(member.c_str());
    // An interface that cannot be opened is passed over and takes no index.
    if (device == kNoDevice) continue;
    bool key = false;
    {
      // Closes the device at the end of this block, before the next one is opened.
      ScopeClose closeDevice([&] { platform.CloseDevice(device); });
      std::uint16_t vendor = 0;
      std::uint16_t product = 0;
      key = platform.HidAttributes(device, &vendor, &product) && IsKeyIdentity(vendor, product);
    }
    if (!key) continue;
    // count holds the keys already passed: with a mouse, a key and a key, index 1 is met at the
    // third interface.
    if (count == index) {
      *path = member;
      found = true;
      break;
    }
    ++count;
  }
  return found;
}

bool EnumerateRegistryKeys(int index, std::string* path) {
  Platform& platform = CurrentPlatform();
  if (!platform.OpenHidClassRegistryKey()) return false;
  ScopeClose closeKey([&] { platform.CloseHidClassRegistryKey(); });
  bool found = false;
  if (index >= 0 && index <= kRegistryIndexLimit) {
    int matches = 0;
    std::string name;
    // The first false ends the walk, so subkeys after it are not looked at.
    for (std::uint32_t i = 0; platform.HidClassRegistrySubkey(
             i, i == 0 ? kFirstSubkeyCapacity : kLaterSubkeyCapacity, &name);
         ++i) {
      if (!RegistryNameMatches(name)) continue;
      // For example, "##?#HID#Vid_3689&Pid_3689#7" gives the path "\\?\HID#Vid_3689&Pid_3689#7".
      if (matches == index) {
        *path = "\\\\?\\" + name.substr(kRegistrySkip);
        found = true;
        break;
      }
      ++matches;
    }
  }
  return found;
}

int FindPort(int index, char* path) {
  if (!path) return RC_NO_KEY;
  return WithKeyHold([&] {
    // Runs before the walk, so after RC_NO_KEY the caller's buffer reads as an empty string; it
    // must hold these bytes even when no key is present.
    std::memset(path, 0, kClearedPathBytes);
    std::string found;
    if (!EnumerateHidKeys(index, &found)) return RC_NO_KEY;
    // The caller's buffer is sized for a path of the system's usual limit; a longer one is not
    // written past it, and the key counts as not found.
    if (found.size() + 1 > kKeyPathCapacity) return RC_NO_KEY;
    std::memcpy(path, found.c_str(), found.size() + 1);
    return RC_OK;
  });
}

}  // namespace quorbel
