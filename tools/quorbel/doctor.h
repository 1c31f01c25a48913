// SPDX-License-Identifier: BSD-2-Clause
// `quorbel doctor`: why this user can or cannot reach a key. It walks the HID and disk devices
// itself (the library says only "no key"), and for each device that is a key's face it tells
// whether this user may open its node and, when not, what stands in the way: the node's mode,
// owner and group, this user's groups, an ACL, the udev rule and its "uaccess" tag.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorbel::cli::doctor {

// Where the walk looks; tests point these at a made-up tree.
struct Roots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string udevData = "/run/udev/data";
  std::vector<std::string> ruleDirs = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                       "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  // Where the rules file ships, to install it from: the first that exists is named.
  std::vector<std::string> shippedRules;
};

// One device node as this user meets it.
struct Node {
  std::string path;  // /dev/hidraw3
  bool exists = false;
  bool mayOpen = false;  // read and write for this user (the kernel's own answer)
  unsigned mode = 0;     // permission bits
  unsigned uid = 0, gid = 0;
  std::string owner, group;
  bool inGroup = false;  // this user is the owner or belongs to the node's group
  bool hasAcl = false;
  bool uaccessTag = false;           // udev tagged the device for the seat's user
  std::vector<std::string> reasons;  // empty when mayOpen
};

struct Device {
  std::string kind;                  // "hid" or "disk"
  std::string name;                  // hidraw3, sdb
  std::string what;                  // "a key's HID face", "a key's disk", "not a key"
  unsigned vendor = 0, product = 0;  // HID only
  bool isKey = false;
  std::vector<Node> nodes;  // the HID node; the disk's block and SCSI generic nodes
};

struct Report {
  std::vector<Device> devices;
  std::vector<std::string> rulesFound;  // the installed quorbel udev rule files
  std::string rulesShipped;             // the rules file to install from, "" when none is found
  std::string socket;                   // the emulator socket looked at
  std::string socketState;              // "absent", "this user's", or why it is not usable
};

// Walks the devices under `roots`; `socket` is the emulator socket to look at.
Report Examine(const Roots& roots, const std::string& socket);

// The report as lines for a person, and as one JSON object.
std::vector<std::string> Describe(const Report& report);
nlohmann::json ToJson(const Report& report);

}  // namespace quorbel::cli::doctor
