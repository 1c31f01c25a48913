// SPDX-License-Identifier: BSD-2-Clause
// The daemon's device operations, one table for both sides: the name a request carries, the
// machine operation it is counted and logged as, and what of the client's own it must name.
// The daemon serves them (Server); the library's emulated platform asks them (RemoteMachine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "emulator/machine_api.h"

namespace quorbel::emu::wire {

enum class Call : std::uint8_t {
  kOpen,
  kClose,
  kAttributes,
  kCaps,
  kSetFeature,
  kGetFeature,
  kScsi,
  kBindHid,
  kInterfaceSet,
  kInterfacePath,
  kCloseInterfaceSet,
  kRegistryOpen,
  kRegistrySubkey,
  kRegistryClose,
  kDriveList,
  kDriveType,
  kGeometry,
  kErrorMode,
  kTime,
};

// The "id" a request must carry: a device or an interface set this client opened.
enum class Owned : std::uint8_t { kNothing, kDevice, kInterfaceSet };

struct CallSpec {
  Call call;
  const char* name;      // the request's "op"
  std::optional<Op> op;  // the machine's operation (and traffic log name), if one is counted
  Owned owned;
};

inline constexpr CallSpec kCalls[] = {
    {Call::kOpen, "open", Op::kOpen, Owned::kNothing},
    {Call::kClose, "close", Op::kClose, Owned::kDevice},
    {Call::kAttributes, "attributes", Op::kAttributes, Owned::kDevice},
    {Call::kCaps, "caps", Op::kCaps, Owned::kDevice},
    {Call::kSetFeature, "set_feature", Op::kSetFeature, Owned::kDevice},
    {Call::kGetFeature, "get_feature", Op::kGetFeature, Owned::kDevice},
    {Call::kScsi, "scsi", Op::kScsi, Owned::kDevice},
    {Call::kBindHid, "bind_hid", Op::kBindHid, Owned::kNothing},
    {Call::kInterfaceSet, "interface_set", Op::kInterfaceSet, Owned::kNothing},
    {Call::kInterfacePath, "interface_path", Op::kInterfacePath, Owned::kInterfaceSet},
    {Call::kCloseInterfaceSet, "close_interface_set", std::nullopt, Owned::kNothing},
    {Call::kRegistryOpen, "registry_open", Op::kRegistryOpen, Owned::kNothing},
    {Call::kRegistrySubkey, "registry_subkey", Op::kRegistrySubkey, Owned::kNothing},
    {Call::kRegistryClose, "registry_close", std::nullopt, Owned::kNothing},
    {Call::kDriveList, "drive_list", Op::kDriveList, Owned::kNothing},
    {Call::kDriveType, "drive_type", Op::kDriveType, Owned::kNothing},
    {Call::kGeometry, "geometry", Op::kGeometry, Owned::kNothing},
    {Call::kErrorMode, "error_mode", Op::kErrorMode, Owned::kNothing},
    {Call::kTime, "time", std::nullopt, Owned::kNothing},
};

constexpr const CallSpec& SpecOf(Call call) {
  return kCalls[static_cast<std::size_t>(call)];
}
constexpr bool InCallOrder() {
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    if (static_cast<std::size_t>(kCalls[i].call) != i) return false;
  }
  return std::size(kCalls) == static_cast<std::size_t>(Call::kTime) + 1;
}
static_assert(InCallOrder(), "kCalls lists every Call in its order");

constexpr const char* NameOf(Call call) {
  return SpecOf(call).name;
}

inline std::optional<Call> CallNamed(std::string_view name) {
  for (const CallSpec& spec : kCalls) {
    if (name == spec.name) return spec.call;
  }
  return std::nullopt;
}

// The version exchange that opens every connection of a client: {"op": "hello", "version":
// the client's} is answered {"ok": true, "version": the daemon's}, and either side ends the
// connection when the versions differ.
inline constexpr const char* kHello = "hello";

}  // namespace quorbel::emu::wire
