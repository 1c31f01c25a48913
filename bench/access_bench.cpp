// SPDX-License-Identifier: BSD-2-Clause
// Key access through the emulated platform: what the library spends around the platform calls
// of one exchange and of one walk, beside those same platform calls made bare.
//
// The emulated machine answers in process, so the platform calls cost what the emulator costs,
// not what a USB round trip costs; the figures show the library's own share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "access/hid_binding_testing.h"
#include "access/hid_enumeration.h"
#include "base/platform.h"
#include "emulator/machine.h"
#include "platform/emulated/emulated_platform.h"
#include "quorbel.h"

namespace quorbel::bench {
namespace {

// A machine with `devices` HID devices, the last of them the one key, installed as the
// process's platform for the benchmark's length.
class EmulatedKey {
 public:
  explicit EmulatedKey(int devices) : platform_(machine_) {
    for (int i = 0; i + 1 < devices; ++i) {
      emu::HidDeviceSpec other;
      other.vendor = 0x046D;  // not a key
      other.product = 0xC52B;
      machine_.AddHidDevice(other);
    }
    machine_.AddFactoryKey();
    ResetHidBindingForTesting();
    previous_ = SetPlatformOverride(&platform_);
    path_ = machine_.hid(devices - 1).spec.path;
  }
  ~EmulatedKey() {
    SetPlatformOverride(previous_);
    ResetHidBindingForTesting();
  }
  EmulatedKey(const EmulatedKey&) = delete;
  EmulatedKey& operator=(const EmulatedKey&) = delete;

  // The machine records every operation; the record is emptied after each iteration so that
  // it stays small, the same way in both columns.
  void Tick() { machine_.ClearTraffic(); }
  Platform& platform() { return platform_; }
  const std::string& path() const { return path_; }

 private:
  emu::Machine machine_;
  EmulatedPlatform platform_;
  Platform* previous_;
  std::string path_;
};

void Check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("the operation failed");
}

void ExchangeOurs(benchmark::State& state) {
  EmulatedKey key(1);
  int version = 0;
  for (auto _ : state) {
    Check(state, NT_GetIDVersion(&version, key.path().c_str()) == 0);
    key.Tick();
  }
}

// One command the way the library carries it, made of bare platform calls: open, the
// capabilities and the report out, the capabilities and the report in, close.
bool BareCommand(Platform& p, const char* path, std::uint8_t code) {
  const DeviceHandle device = p.OpenDevice(path);
  std::uint16_t length = 0;
  std::uint8_t report[512] = {2, code};
  bool ok = p.HidFeatureReportLength(device, &length) && p.HidSetFeature(device, report, length);
  report[0] = 1;
  ok = ok && p.HidFeatureReportLength(device, &length) && p.HidGetFeature(device, report, length);
  p.CloseDevice(device);
  return ok;
}

// The key semaphore as the library's call frame takes it, made of bare platform calls, around
// body(); gives what body gives.
template <typename Body>
bool UnderBareLock(Platform& p, Body&& body) {
  const LockHandle lock = p.CreateNamedLock("hxvbrqa_lk");
  p.WaitNamedLock(lock);
  const bool ok = body();
  p.ReleaseNamedLock(lock);
  p.CloseNamedLock(lock);
  return ok;
}

// The platform calls NT_GetIDVersion rests on: the lock, open, one feature report out and one
// in (each after the capabilities), close, unlock.
void ExchangeBare(benchmark::State& state) {
  EmulatedKey key(1);
  Platform& p = key.platform();
  p.BindHid();
  for (auto _ : state) {
    Check(state, UnderBareLock(p, [&] { return BareCommand(p, key.path().c_str(), 0x01); }));
    key.Tick();
  }
}

void FindPortOurs(benchmark::State& state) {
  EmulatedKey key(static_cast<int>(state.range(0)));
  char path[260];
  for (auto _ : state) {
    Check(state, FindPort(0, path) == 0);
    key.Tick();
  }
}

// One walk's platform calls bare: the lock, the interface set, and each member's path, open,
// attributes and close, up to the key.
void WalkBare(Platform& p, std::string* found) {
  const InterfaceSet set = p.OpenHidInterfaceSet();
  std::string member;
  for (std::uint32_t i = 0; p.HidInterfacePath(set, i, &member); ++i) {
    const DeviceHandle device = p.OpenDevice(member.c_str());
    std::uint16_t vendor = 0, product = 0;
    const bool key = p.HidAttributes(device, &vendor, &product) && IsKeyIdentity(vendor, product);
    p.CloseDevice(device);
    if (key) {
      *found = member;
      break;
    }
  }
  p.CloseHidInterfaceSet(set);
}

void FindPortBare(benchmark::State& state) {
  EmulatedKey key(static_cast<int>(state.range(0)));
  Platform& p = key.platform();
  p.BindHid();
  std::string found;
  for (auto _ : state) {
    UnderBareLock(p, [&] {
      WalkBare(p, &found);
      return true;
    });
    Check(state, found == key.path());
    key.Tick();
  }
}

// GetID with an empty key path walks to the first key, then makes its one exchange.
void GetIdOurs(benchmark::State& state) {
  EmulatedKey key(static_cast<int>(state.range(0)));
  int id1 = 0, id2 = 0;
  for (auto _ : state) {
    Check(state, GetID(&id1, &id2, "") == 0);
    key.Tick();
  }
}

void GetIdBare(benchmark::State& state) {
  EmulatedKey key(static_cast<int>(state.range(0)));
  Platform& p = key.platform();
  p.BindHid();
  std::string found;
  for (auto _ : state) {
    Check(state, UnderBareLock(p, [&] {
            WalkBare(p, &found);
            return BareCommand(p, found.c_str(), 0x02);
          }));
    key.Tick();
  }
}

}  // namespace
}  // namespace quorbel::bench

namespace qa = quorbel::bench;
BENCHMARK(qa::ExchangeOurs)->Name("Exchange/ours");
BENCHMARK(qa::ExchangeBare)->Name("Exchange/bare");
BENCHMARK(qa::FindPortOurs)->Name("FindPort/ours")->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(qa::FindPortBare)->Name("FindPort/bare")->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(qa::GetIdOurs)->Name("GetIdEmptyPath/ours")->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(qa::GetIdBare)->Name("GetIdEmptyPath/bare")->Arg(1)->Arg(8)->Arg(64);
