// SPDX-License-Identifier: BSD-2-Clause
// `quorbel doctor` on a made-up machine: a sysfs and /dev tree in a temporary folder, examined
// as an unprivileged user where the suite runs as root, so that the kernel's own access check
// says no for the reasons the report must name.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/quorbel/doctor.h"

namespace quorbel::cli::doctor {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class DoctorTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorbel_doctor_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);  // the unprivileged examiner must reach the nodes
    roots_.sys = root_ + "/sys";
    roots_.dev = root_ + "/dev";
    roots_.udevData = root_ + "/udev";
    roots_.ruleDirs = {root_ + "/rules"};
    fs::create_directories(roots_.dev);
    fs::create_directories(roots_.ruleDirs[0]);
    // A key's HID face, a mouse, a fixed disk and a key's disk with its SCSI generic node.
    WriteFile(roots_.sys + "/class/hidraw/hidraw0/device/uevent",
              "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C52B\nHID_NAME=Mouse\n");
    WriteFile(roots_.sys + "/class/hidraw/hidraw2/device/uevent",
              "DRIVER=hid-generic\nHID_ID=0003:00003689:00004040\n");
    WriteFile(roots_.sys + "/block/sda/removable", "0\n");
    WriteFile(roots_.sys + "/block/sdb/removable", "1\n");
    WriteFile(roots_.sys + "/block/sdb/device/vendor", "qTor.   \n");
    WriteFile(roots_.sys + "/block/sdb/device/model", "P7nVaxLe.,      \n");
    fs::create_directories(roots_.sys + "/block/sdb/device/scsi_generic/sg1");
    for (const char* node : {"hidraw0", "hidraw2", "sda", "sdb", "sg1"}) Node(node, 0600);
  }
  void TearDown() override { fs::remove_all(root_); }

  void Node(const std::string& name, mode_t mode) {
    const std::string path = roots_.dev + "/" + name;
    WriteFile(path, "");
    ::chmod(path.c_str(), mode);
  }

  // The report as an unprivileged user sees it (as root: run as nobody in a child).
  nlohmann::json ExamineAsUser(const std::string& socket = "") {
    if (::geteuid() != 0) return ToJson(Examine(roots_, socket));
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(3);
      const std::string text = ToJson(Examine(roots_, socket)).dump();
      const bool written = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
      ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return nlohmann::json::parse(text, nullptr, false);
  }

  static const nlohmann::json& Device(const nlohmann::json& report, const std::string& name) {
    for (const auto& device : report["devices"])
      if (device["name"] == name) return device;
    static const nlohmann::json none;
    ADD_FAILURE() << "no device " << name << " in " << report.dump();
    return none;
  }

  std::string root_;
  Roots roots_;
};

TEST_F(DoctorTree, TellsKeysFromOtherDevicesInTheLibrarysOrder) {
  const nlohmann::json report = ExamineAsUser();
  ASSERT_EQ(report["devices"].size(), 4u) << report.dump();
  const char* names[] = {"hidraw0", "hidraw2", "sda", "sdb"};
  const char* what[] = {"not a key", "a key's HID face", "a fixed disk", "a key's disk"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(report["devices"][i]["name"], names[i]);
    EXPECT_EQ(report["devices"][i]["what"], what[i]);
  }
  EXPECT_EQ(Device(report, "hidraw2")["vendor"], 0x3689);
  EXPECT_EQ(Device(report, "hidraw2")["product"], 0x4040);
  // Only a key's faces have their nodes examined: the disk's block and SCSI generic nodes.
  EXPECT_TRUE(Device(report, "hidraw0")["nodes"].empty());
  ASSERT_EQ(Device(report, "sdb")["nodes"].size(), 2u);
  EXPECT_EQ(Device(report, "sdb")["nodes"][1]["path"], roots_.dev + "/sg1");
}

TEST_F(DoctorTree, NamesWhyAnotherUsersNodeCannotBeOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to examine as another user";
  const nlohmann::json node = Device(ExamineAsUser(), "hidraw2")["nodes"][0];
  EXPECT_EQ(node["path"], roots_.dev + "/hidraw2");
  EXPECT_FALSE(node["may_open"]);
  EXPECT_EQ(node["mode"], "0600");
  EXPECT_EQ(node["owner"], "root");
  EXPECT_FALSE(node["in_group"]);
  ASSERT_EQ(node["reasons"].size(), 2u) << node.dump();
  EXPECT_EQ(node["reasons"][0],
            "mode 0600 (owner root, group root): this user (nobody) is neither its owner nor in "
            "group root, and others may not open it");
  EXPECT_EQ(node["reasons"][1],
            "no quorbel udev rule is installed: copy 70-quorbel.rules to /etc/udev/rules.d/ and "
            "replug the key");
}

TEST_F(DoctorTree, InstalledRulesChangeTheAdviceAndAnOpenNodeHasNoReasons) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to examine as another user";
  WriteFile(roots_.ruleDirs[0] + "/70-quorbel.rules", "# rules\n");
  Node("sdb", 0666);
  Node("sg1", 0666);
  const nlohmann::json report = ExamineAsUser();
  EXPECT_EQ(report["udev_rules"],
            nlohmann::json::array({roots_.ruleDirs[0] + "/70-quorbel.rules"}));
  const nlohmann::json& hid = Device(report, "hidraw2")["nodes"][0];
  EXPECT_FALSE(hid["may_open"]);
  EXPECT_EQ(hid["reasons"].back(),
            "udev did not tag it \"uaccess\": replug the key, or run `udevadm trigger` after "
            "installing the rules");
  for (const auto& node : Device(report, "sdb")["nodes"]) {
    EXPECT_TRUE(node["may_open"]) << node.dump();
    EXPECT_TRUE(node["reasons"].empty());
  }
}

TEST_F(DoctorTree, PlainReportSaysWhatIsMissing) {
  fs::remove_all(roots_.sys + "/block/sdb");
  fs::remove_all(roots_.sys + "/class/hidraw/hidraw2");
  const std::vector<std::string> lines = Describe(Examine(roots_, root_ + "/no.sock"));
  const std::vector<std::string> expected = {
      "hidraw0: not a key",
      "sda: a fixed disk",
      "no key's HID face or disk is attached",
      "udev rules: not installed (70-quorbel.rules)",
      std::string("  to install them: sudo install -m 0644 packaging/70-quorbel.rules (from the "
                  "source) /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm "
                  "trigger"),
      "emulator socket " + root_ + "/no.sock: absent",
  };
  EXPECT_EQ(lines, expected);
  // A shipped rules file is named where it is.
  WriteFile(root_ + "/share/70-quorbel.rules", "");
  Roots shipped = roots_;
  shipped.shippedRules = {root_ + "/none/70-quorbel.rules", root_ + "/share/70-quorbel.rules"};
  const nlohmann::json j = ToJson(Examine(shipped, ""));
  EXPECT_EQ(j["udev_rules_shipped"], root_ + "/share/70-quorbel.rules") << j.dump();
  EXPECT_EQ(j["udev_rules_install"].get<std::string>().find(
                "sudo install -m 0644 " + root_ + "/share/70-quorbel.rules /etc/udev/rules.d/"),
            0u)
      << j.dump();
}

TEST_F(DoctorTree, AnEmulatorSocketIsJudgedByItsOwner) {
  const std::string notSocket = root_ + "/plain";
  WriteFile(notSocket, "");
  EXPECT_EQ(ToJson(Examine(roots_, notSocket))["emulator_socket"]["state"], "not a socket");
  EXPECT_EQ(ToJson(Examine(roots_, ""))["emulator_socket"]["state"], "absent");
}

}  // namespace
}  // namespace quorbel::cli::doctor
