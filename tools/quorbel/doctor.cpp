// SPDX-License-Identifier: BSD-2-Clause
#include "doctor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulator_address.h"

namespace quorbel::cli::doctor {
namespace {

namespace fs = std::filesystem;

// The keys' USB identities and the identity their disk gives to INQUIRY, as the kernel shows
// the latter in sysfs (the fields end at their first zero byte).
struct KeyId {
  // Compared as a pair, not one by one: see IsKeyId.
  unsigned vendor, product;
};
constexpr KeyId kKeyIds[] = {{0x3689, 0x3689}, {0x3689, 0x4040}, {0x2020, 0x4040}};
constexpr const char* kDiskVendor = "qTor.";
constexpr const char* kDiskModel = "P7nVaxLe.,";
// The exact file name looked for in each rule folder; a rule installed under another name is not
// noticed.
constexpr const char* kRulesName = "70-quorbel.rules";

// A file that is missing or cannot be read gives an empty string, so comparisons with a fixed text
// simply fail.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // SCSI vendor and model fields are padded with spaces at the end; without trimming they would
  // not equal the constants above. Leading spaces stay.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// "HID_ID=0003:00003689:00004040" in the HID device's uevent.
bool ReadHidId(const std::string& uevent, unsigned& vendor, unsigned& product) {
  // Use the outputs only when this returns true: a line that parses in part may already have
  // changed them.
  std::ifstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    unsigned bus = 0;
    // The 7 skips "HID_ID=". For "HID_ID=0003:00003689:00004040" the scan gives bus 3, vendor
    // 0x3689 and product 0x4040; all three must parse, though the bus is not passed on.
    if (line.rfind("HID_ID=", 0) == 0 &&
        std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) == 3)
      return true;
  }
  return false;
}

// Vendor and product must match within one row: 0x2020 with 0x3689 is no key, although both
// numbers occur in the table.
bool IsKeyId(unsigned vendor, unsigned product) {
  return std::any_of(std::begin(kKeyIds), std::end(kKeyIds),
                     [&](const KeyId& id) { return id.vendor == vendor && id.product == product; });
}

// Falls back to the number when the user database has no entry, so uid 1234 without an account
// reads "1234". The name is copied at once because getpwuid may reuse its storage.
std::string UserName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

// Like UserName, with the group database and the same fallback to the number.
std::string GroupName(gid_t gid) {
  if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
  return std::to_string(gid);
}

// The effective group is tested apart because POSIX does not promise that getgroups lists it.
bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  // A size of 0 asks only for the number of supplementary groups.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  // Only the first `got` entries are filled. The test for got > 0 comes first, so a failed call
  // (-1) does not move the iterator before the start.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The mask keeps the permission, setuid, setgid and sticky bits, at most four octal digits, so the
// text fits the buffer. Decimal 432 becomes "0660".
std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// udev's database names a character device "c<major>:<minor>" and a block device "b…"; a tag
// line is "G:<tag>" (and "Q:<tag>" for the tags of the current event).
bool HasUaccessTag(const std::string& udevData, const struct stat& st) {
  // Uses st_rdev, the number of the device the node stands for, not st_dev, the filesystem it lies
  // on. A character device with major 240 and minor 3 is looked up as "c240:3".
  const char kind = S_ISBLK(st.st_mode) ? 'b' : 'c';
  std::ifstream in(udevData + "/" + kind + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev)));
  std::string line;
  // When udev has no entry for the device the stream does not open, the loop body does not run and
  // the answer is false.
  while (std::getline(in, line))
    if (line == "G:uaccess" || line == "Q:uaccess") return true;
  return false;
}

// Gathers the facts, lets the kernel decide, and looks for reasons only after a refusal. The
// reasons add up: mode, ACL and udev tag are judged separately, so one node can have several.
Node ExamineNode(const Roots& roots, const std::string& path, bool rulesInstalled) {
  Node node;
  node.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    node.reasons.push_back(path + " does not exist: is the kernel driver loaded?");
    return node;
  }
  node.exists = true;
  // Drops the file type bits, which st_mode holds beside the permissions.
  node.mode = st.st_mode & 07777;
  node.uid = st.st_uid;
  node.gid = st.st_gid;
  node.owner = UserName(st.st_uid);
  node.group = GroupName(st.st_gid);
  node.inGroup = ::geteuid() == st.st_uid || InGroup(st.st_gid);
  // With a size of 0 getxattr only reports the attribute's length. A negative result means no ACL,
  // or a filesystem that has none to give.
  node.hasAcl = ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
  node.uaccessTag = HasUaccessTag(roots.udevData, st);
  // The kernel decides, ACLs and capabilities included.
  node.mayOpen = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  // The facts above stay filled in for the JSON report, but an openable node needs no reasons.
  if (node.mayOpen) return node;

  const std::string who = "owner " + node.owner + ", group " + node.group;
  // Both bits must be set: mode 0640 leaves 040 after the mask, read without write, and does not
  // count.
  const bool groupRw = (node.mode & 060) == 060;
  const bool otherRw = (node.mode & 06) == 06;
  // Follows the order in which Unix picks the permission class: owner, then group, then others. An
  // owner is judged by the owner bits alone, even when the group has more. A member of a group
  // that may read and write gets no mode line.
  if (::geteuid() == st.st_uid)
    node.reasons.push_back("mode " + Octal(node.mode) + " (" + who +
                           "): its owner may not read and write it");
  else if (InGroup(st.st_gid) && !groupRw)
    node.reasons.push_back("mode " + Octal(node.mode) + " (" + who +
                           "): the group may not read and write it");
  else if (!InGroup(st.st_gid))
    node.reasons.push_back("mode " + Octal(node.mode) + " (" + who + "): this user (" +
                           UserName(::geteuid()) + ") is neither its owner nor in group " +
                           node.group + (otherRw ? "" : ", and others may not open it"));
  if (node.hasAcl)
    node.reasons.push_back("an ACL is set on it but grants this user nothing (see getfacl " + path +
                           ")");
  // The advice depends on rulesInstalled: with the rule file present the device needs a replug or
  // trigger, without it the file has to be copied first.
  if (!node.uaccessTag)
    node.reasons.push_back(rulesInstalled
                               ? "udev did not tag it \"uaccess\": replug the key, or run "
                                 "`udevadm trigger` after installing the rules"
                               : std::string("no quorbel udev rule is installed: copy ") +
                                     kRulesName + " to /etc/udev/rules.d/ and replug the key");
  else
    node.reasons.push_back(
        "udev tagged it \"uaccess\", which gives access only to the user at the machine's "
        "active seat: log in there, or add a rule granting a group");
  return node;
}

// Lists every hidraw device, keys or not, so the report shows what was seen; only keys get their
// node examined.
void AddHidDevices(const Roots& roots, bool rulesInstalled, Report& report) {
  std::vector<std::pair<int, std::string>> names;
  std::error_code ec;
  // The error code overload yields an empty walk when the folder is missing, so a system without
  // hidraw gives no devices instead of an exception.
  for (const auto& entry : fs::directory_iterator(roots.sys + "/class/hidraw", ec)) {
    const std::string name = entry.path().filename().string();
    // "hidraw" is 6 characters long, so at least one more must follow for atoi to read.
    if (name.rfind("hidraw", 0) == 0 && name.size() > 6)
      names.emplace_back(std::atoi(name.c_str() + 6), name);
  }
  // The pair sorts by number first, which puts hidraw2 before hidraw10; sorting by name would
  // reverse them.
  std::sort(names.begin(), names.end());  // the order of N, as the library walks them
  for (const auto& [n, name] : names) {
    Device device;
    device.kind = "hid";
    device.name = name;
    const std::string base = roots.sys + "/class/hidraw/" + name;
    // A device that cannot be identified is still listed, but not as a key, and so without nodes.
    if (!ReadHidId(base + "/device/uevent", device.vendor, device.product)) {
      device.what = "a HID device whose identity cannot be read";
    } else if (IsKeyId(device.vendor, device.product)) {
      device.isKey = true;
      device.what = "a key's HID face";
    } else {
      device.what = "not a key";
    }
    if (device.isKey)
      device.nodes.push_back(ExamineNode(roots, roots.dev + "/" + name, rulesInstalled));
    report.devices.push_back(std::move(device));
  }
}

// Works like AddHidDevices, but knows a key by its removable flag and its INQUIRY texts, as no USB
// identity is read here.
void AddDisks(const Roots& roots, bool rulesInstalled, Report& report) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.sys + "/block", ec)) {
    const std::string name = entry.path().filename().string();
    // Entries of /sys/block are whole disks; a partition such as sdb1 lies below its disk and does
    // not appear.
    if (name.rfind("sd", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // sdz before sdaa
  });
  for (const std::string& name : names) {
    const std::string base = roots.sys + "/block/" + name;
    Device device;
    device.kind = "disk";
    device.name = name;
    const bool removable = ReadFirstLine(base + "/removable") == "1";
    // All three must hold, so a fixed disk with the same texts is not taken for a key.
    device.isKey = removable && ReadFirstLine(base + "/device/vendor") == kDiskVendor &&
                   ReadFirstLine(base + "/device/model") == kDiskModel;
    device.what = device.isKey ? "a key's disk"
                  : removable  ? "a removable disk, not a key's"
                               : "a fixed disk";
    if (device.isKey) {
      // The block node comes first, then the generic ones. Each is judged by itself, since the two
      // can differ in mode and group.
      device.nodes.push_back(ExamineNode(roots, roots.dev + "/" + name, rulesInstalled));
      // The vendor commands travel through the disk's SCSI generic node.
      for (const auto& sg : fs::directory_iterator(base + "/device/scsi_generic", ec))
        device.nodes.push_back(
            ExamineNode(roots, roots.dev + "/" + sg.path().filename().string(), rulesInstalled));
    }
    report.devices.push_back(std::move(device));
  }
}

std::string SocketState(const std::string& socket) {
  switch (emulator_address::ProbeSocket(socket)) {
    case emulator_address::SocketState::kAbsent:
      return "absent";
    case emulator_address::SocketState::kNotSocket:
      return "not a socket";
    case emulator_address::SocketState::kStale:
      return "stale: no daemon answers there";
    case emulator_address::SocketState::kAnswers:
      break;
  }
  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return "owned by " + UserName(st.st_uid) + ", not this user";
  return "this user's";
}

}  // namespace

Report Examine(const Roots& roots, const std::string& socket) {
  Report report;
  std::error_code ec;
  for (const std::string& dir : roots.ruleDirs)
    if (fs::is_regular_file(dir + "/" + kRulesName, ec))
      report.rulesFound.push_back(dir + "/" + kRulesName);
  const bool rulesInstalled = !report.rulesFound.empty();
  for (const std::string& shipped : roots.shippedRules) {
    if (report.rulesShipped.empty() && fs::is_regular_file(shipped, ec)) {
      report.rulesShipped = fs::path(shipped).lexically_normal().string();
    }
  }
  AddHidDevices(roots, rulesInstalled, report);
  AddDisks(roots, rulesInstalled, report);
  report.socket = socket;
  report.socketState = SocketState(socket);
  return report;
}

// The commands that put the rules where udev reads them and apply them to keys plugged in.
std::string InstallRules(const Report& report) {
  const std::string from = report.rulesShipped.empty()
                               ? std::string("packaging/") + kRulesName + " (from the source)"
                               : report.rulesShipped;
  return "sudo install -m 0644 " + from +
         " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
}

std::vector<std::string> Describe(const Report& report) {
  std::vector<std::string> lines;
  int keys = 0;
  for (const Device& device : report.devices) {
    if (!device.isKey) {
      lines.push_back(device.name + ": " + device.what);
      continue;
    }
    ++keys;
    lines.push_back(device.name + ": " + device.what);
    for (const Node& node : device.nodes) {
      if (node.mayOpen) {
        lines.push_back("  " + node.path + ": this user may open it");
        continue;
      }
      lines.push_back("  " + node.path + ": this user may NOT open it");
      for (const std::string& reason : node.reasons) lines.push_back("    " + reason);
    }
  }
  if (keys == 0) lines.push_back("no key's HID face or disk is attached");
  if (report.rulesFound.empty()) {
    lines.push_back(std::string("udev rules: not installed (") + kRulesName + ")");
    lines.push_back("  to install them: " + InstallRules(report));
  }
  for (const std::string& rules : report.rulesFound) lines.push_back("udev rules: " + rules);
  lines.push_back("emulator socket " +
                  (report.socket.empty() ? std::string("(none)") : report.socket) + ": " +
                  report.socketState);
  return lines;
}

nlohmann::json ToJson(const Report& report) {
  nlohmann::json devices = nlohmann::json::array();
  for (const Device& device : report.devices) {
    nlohmann::json d = {
        {"kind", device.kind}, {"name", device.name}, {"what", device.what}, {"key", device.isKey}};
    if (device.kind == "hid") {
      d["vendor"] = device.vendor;
      d["product"] = device.product;
    }
    nlohmann::json nodes = nlohmann::json::array();
    for (const Node& node : device.nodes) {
      nlohmann::json n = {{"path", node.path},
                          {"exists", node.exists},
                          {"may_open", node.mayOpen},
                          {"reasons", node.reasons}};
      if (node.exists) {
        n["mode"] = Octal(node.mode);
        n["owner"] = node.owner;
        n["group"] = node.group;
        n["in_group"] = node.inGroup;
        n["acl"] = node.hasAcl;
        n["uaccess"] = node.uaccessTag;
      }
      nodes.push_back(std::move(n));
    }
    d["nodes"] = std::move(nodes);
    devices.push_back(std::move(d));
  }
  return {{"devices", std::move(devices)},
          {"udev_rules", report.rulesFound},
          {"udev_rules_shipped", report.rulesShipped.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(report.rulesShipped)},
          {"udev_rules_install", InstallRules(report)},
          {"emulator_socket", {{"path", report.socket}, {"state", report.socketState}}}};
}

}  // namespace quorbel::cli::doctor
