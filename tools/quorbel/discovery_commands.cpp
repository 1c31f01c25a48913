// list and mode: finding keys (HID keys and key disks) and switching how a key shows its disk.
#include <array>
#include <cstdio>

#include "tools/quorbel/cli.h"
#include "tools/quorbel/library.h"

namespace quorbel::cli {
namespace {

// Enough for any device path the platforms write (Windows interface paths included).
constexpr std::size_t kPathCapacity = 1024;
// A walk stops here even if the platform keeps answering.
constexpr int kMaxKeys = 64;

// "E:" from a key disk's path "\\.\E:".
std::string DriveOf(const std::string& diskPath) {
  return diskPath.size() >= 6 && diskPath[5] == ':' ? diskPath.substr(4, 2) : std::string();
}

nlohmann::json DescribeKey(const std::string& path) {
  nlohmann::json key = {{"path", path}};
  int version = 0;
  int rc = NT_GetIDVersion(&version, path.c_str());
  key["version"] = rc == 0 ? nlohmann::json(version) : nlohmann::json(nullptr);
  int first = 0;
  int second = 0;
  if (rc == 0) rc = GetID(&first, &second, path.c_str());
  if (rc == 0) {
    char id[17];
    std::snprintf(id, sizeof id, "%08X%08X", static_cast<unsigned>(first),
                  static_cast<unsigned>(second));
    key["id"] = id;
  } else {
    key["id"] = nullptr;
    key["error"] = ResultName(rc) ? ResultName(rc) : std::to_string(rc);
  }
  return key;
}

template <typename Find>
nlohmann::json Walk(Find find) {
  nlohmann::json keys = nlohmann::json::array();
  for (int index = 0; index < kMaxKeys; ++index) {
    std::array<char, kPathCapacity> path{};
    if (find(index, path.data()) != 0) break;
    path.back() = '\0';
    keys.push_back(DescribeKey(path.data()));
  }
  return keys;
}

std::string KeyLine(const nlohmann::json& key) {
  std::string line = "  " + key["path"].get<std::string>();
  if (key.contains("error"))
    return line + "  (does not answer: " + key["error"].get<std::string>() + ")";
  return line + "  version " + std::to_string(key["version"].get<int>()) + "  identity " +
         key["id"].get<std::string>();
}

void List(Session& s) {
  nlohmann::json hid = Walk([](int i, char* path) { return FindPort(i, path); });
  nlohmann::json disks = Walk([](int i, char* path) { return FindU(i, path); });
  s.out.Set("hid", hid);
  s.out.Set("disks", disks);
  s.out.Set("found", hid.size() + disks.size());
  if (hid.empty() && disks.empty()) {
    s.out.Line("no key found: no HID key and no key disk is attached");
    return;
  }
  s.out.Line(hid.empty() ? "HID keys: none" : "HID keys:");
  for (const auto& key : hid) s.out.Line(KeyLine(key));
  s.out.Line(disks.empty() ? "key disks: none" : "key disks:");
  for (const auto& key : disks) s.out.Line(KeyLine(key));
}

void AddDiscoveryCommands(CLI::App& app, Session& s) {
  AddCommand(app, s, "list",
             "List the attached keys: HID keys and key disks, with version and identity",
             [&s] { List(s); });

  CLI::App* mode = AddGroup(app, "mode", "How the key presents its disk");
  auto hidOnly = std::make_shared<std::string>();
  AddCommand(*mode, s, "hid-only",
             "Ask the key to show only its HID face (on) or its disk too (off)",
             [&s, hidOnly] {
               Check(SetHidOnly(*hidOnly == "on" ? 1 : 0, s.key()), "setting HID-only mode");
               s.out.Value("hid_only", "HID-only mode asked", *hidOnly);
             })
      ->add_option("state", *hidOnly, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  auto force = std::make_shared<bool>(false);
  AddCommand(*mode, s, "read-only", "Make the key's disk read-only (the library cannot undo it)",
             [&s, force] {
               Confirm(*force, "The library cannot make the key's disk writable again. Go on?",
                       "the key disk stays as it is");
               Check(SetUReadOnly(s.key()), "making the key disk read-only");
               s.out.Line("the key disk was asked to become read-only");
             })
      ->add_flag("--force", *force, "without asking");
  auto drive = std::make_shared<std::string>();
  AddCommand(*mode, s, "is-read-only",
             "Tell whether a key disk is write-protected (the drive, or the --key disk path)",
             [&s, drive] {
               std::string d = drive->empty() ? DriveOf(s.keyPath) : *drive;
               if (d.empty()) throw UsageFailure("give the drive (like E:) or --key \\\\.\\E:");
               int readOnly = 0;
               Check(IsUReadOnly(&readOnly, d.c_str()), "asking whether " + d + " is read-only");
               s.out.Set("drive", d);
               s.out.Value("read_only", d + " read-only", readOnly != 0);
             })
      ->add_option("drive", *drive, "the drive designator, like E:");
}

const bool kFamily = RegisterFamily(10, AddDiscoveryCommands);

void FindStep(Demo& demo) {
  std::array<char, kPathCapacity> path{};
  if (demo.Call("FindPort(0): the first HID key", FindPort(0, path.data()))) {
    demo.keyPath = path.data();
    demo.Show("HID key", demo.keyPath);
  }
  int rc = FindPort(1, path.data());
  demo.Expect(rc == RC_NO_KEY, "FindPort(1) says there is no second HID key (RC_NO_KEY)");
  std::array<char, 16> disk{};
  if (demo.Call("FindU(0): the first key disk", FindU(0, disk.data()))) {
    demo.Show("key disk", disk.data());
    demo.Say("the same key answers on both routes:");
    nlohmann::json viaDisk = DescribeKey(disk.data());
    nlohmann::json viaHid = DescribeKey(demo.keyPath);
    demo.Show("identity over the disk",
              viaDisk["id"].is_string() ? viaDisk["id"].get<std::string>() : "none");
    demo.Expect(viaDisk["id"] == viaHid["id"], "the disk and the HID key give the same identity");
  }
}

const bool kFindStep = RegisterDemoStep(10, "Find the key", FindStep);

void ModeStep(Demo& demo) {
  std::array<char, 16> disk{};
  if (!demo.Call("FindU(0)", FindU(0, disk.data()))) return;
  std::string drive = DriveOf(disk.data());
  int readOnly = -1;
  if (demo.Call("IsUReadOnly(" + drive + ")", IsUReadOnly(&readOnly, drive.c_str()))) {
    demo.Show("write-protected", readOnly ? "yes" : "no");
  }
  demo.Call("SetUReadOnly: make the disk read-only", SetUReadOnly(disk.data()));
  if (demo.Call("IsUReadOnly(" + drive + ")", IsUReadOnly(&readOnly, drive.c_str()))) {
    demo.Show("write-protected", readOnly ? "yes" : "no");
  }
  demo.Call("SetHidOnly(1): only the HID face from the next plug-in on", SetHidOnly(1, demo.key()));
  demo.Call("SetHidOnly(0): the disk face again", SetHidOnly(0, demo.key()));
  demo.Say("IsUReadOnly takes a drive designator only; a key path is refused:");
  demo.Expect(IsUReadOnly(&readOnly, disk.data()) == RC_NOT_KEY_DISK,
              "IsUReadOnly(\"" + std::string(disk.data()) + "\") gives RC_NOT_KEY_DISK");
}

const bool kModeStep = RegisterDemoStep(80, "Disk modes", ModeStep);

}  // namespace
}  // namespace quorbel::cli
