// SPDX-License-Identifier: BSD-2-Clause
// The JSON description of the machine the daemon serves: its keys, HID devices, drives and the
// registry's list of HID interfaces.
//
//   {
//     "keys":     [{"name": "key0", "identity": "5152424C00000001", "pin": "0000000000000000",
//                   "read_password": "FFFFFFFFFFFFFFFF", "write_password": "FFFFFFFFFFFFFFFF"}],
//     "hid":      [{"key": "key0"},
//                  {"vendor": "0x046D", "product": "0xC077", "feature_report_length": 9}],
//     "drives":   [{"letter": "E", "key": "key0"},
//                  {"letter": "C", "type": "fixed", "total_clusters": 100000}],
//     "registry": ["##?#HID#Vid_3689&Pid_3689#7&1&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"]
//   }
//
// The identity (default: 5152424C0000000n for the n-th key, so that no two keys share one), the
// PIN and the passwords are the key's factory values (a key loaded from a state file keeps
// what it was given since). Every member is optional; names not listed here are refused, so that a
// misspelt one is not silently ignored. Without a description the machine is one key with a HID
// face and a key disk at E:.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emulator/machine.h"

namespace quorbel::emu {

// What the daemon needs to know of the machine it built: names for keys, and which devices
// stand for which key.
struct MachineLayout {
  std::vector<std::string> keys;   // by key index
  std::vector<int> hidKeys;        // by HID device index: the key behind it, or -1
  std::vector<char> driveLetters;  // in the order of the description
  std::vector<int> driveKeys;      // likewise
  std::vector<KeyState> factory;   // by key index: the key as the description made it

  int KeyIndex(const std::string& name) const;  // -1 when there is no such key
};

// Fills `machine`, which must be empty. A null description gives the default machine.
bool BuildMachine(const nlohmann::json* description, Machine* machine, MachineLayout* layout,
                  std::string* error);

}  // namespace quorbel::emu
