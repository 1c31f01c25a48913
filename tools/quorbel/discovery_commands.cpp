// SPDX-License-Identifier: BSD-2-Clause
// list and mode: finding keys (HID keys and key disks) and switching how a key shows its disk.
#include <array>
#include <cctype>
#include <cstdio>

#include "cli.h"
#include "key_names.h"
#include "library.h"

namespace quorbel::cli {
namespace {

// "E:" from a key disk's path "\\.\E:".
std::string DriveOf(const std::string& diskPath) {
  // In "\\.\E:" the colon sits at index 5, so substr(4, 2) cuts out "E:". A shorter path, or one
  // with another character there, gives an empty string, which callers take as "no drive".
  return diskPath.size() >= 6 && diskPath[5] == ':' ? diskPath.substr(4, 2) : std::string();
}

// One printed line for a face. The device node is added only when it is known and differs from the
// path, so the same text is not shown twice.
std::string FaceLine(const KeyFace& face) {
  std::string line = (face.disk ? "  key disk    " : "  HID device  ") + face.path;
  if (!face.node.empty() && face.node != face.path) line += "  (" + face.node + ")";
  if (!face.error.empty()) line += "  does not answer: " + face.error;
  return line;
}

// The names --key takes, one a line, for shell completion: each key's number, identity and
// faces' device nodes (or paths).
void ListNames(Session& s, const std::vector<FoundKey>& keys) {
  nlohmann::json names = nlohmann::json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    names.push_back(std::to_string(i));
    if (!keys[i].id.empty()) names.push_back(keys[i].id);
    for (const KeyFace& face : keys[i].faces)
      names.push_back(face.node.empty() ? face.path : face.node);
  }
  s.out.Set("names", names);
  for (const auto& name : names) s.out.Line(name.get<std::string>());
}

void List(Session& s, bool namesOnly) {
  std::vector<FoundKey> keys = FindKeys();
  if (namesOnly) {
    ListNames(s, keys);
    return;
  }
  nlohmann::json hid = nlohmann::json::array();
  nlohmann::json disks = nlohmann::json::array();
  nlohmann::json grouped = nlohmann::json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    nlohmann::json faces = nlohmann::json::array();
    for (const KeyFace& face : keys[i].faces) {
      (face.disk ? disks : hid).push_back(FaceJson(face));
      nlohmann::json f = FaceJson(face);
      f["kind"] = face.disk ? "disk" : "hid";
      faces.push_back(f);
    }
    grouped.push_back(
        {{"index", i},
         {"id", keys[i].id.empty() ? nlohmann::json(nullptr) : nlohmann::json(keys[i].id)},
         {"version",
          keys[i].id.empty() ? nlohmann::json(nullptr) : nlohmann::json(keys[i].version)},
         {"faces", faces}});
  }
  s.out.Set("hid", hid);
  s.out.Set("disks", disks);
  s.out.Set("keys", grouped);
  s.out.Set("found", keys.size());
  if (keys.empty()) {
    s.out.Line(
        "no key found: no HID key and no key disk is attached (`quorbel doctor` says what this "
        "user may open)");
    return;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const FoundKey& key = keys[i];
    s.out.Line("key " + std::to_string(i) +
               (key.id.empty()
                    ? ": does not answer"
                    : ": identity " + key.id + ", version " + std::to_string(key.version)));
    for (const KeyFace& face : key.faces) s.out.Line(FaceLine(face));
  }
  s.out.Line(std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") +
             ": a key shows as a HID device and, unless HID-only, as a key disk.");
  s.out.Line("Choose one with --key and its number, its identity, a path or a device node.");
}

void AddDiscoveryCommands(CLI::App& app, Session& s) {
  auto names = std::make_shared<bool>(false);
  AddCommand(app, s, "list",
             "List the attached keys: HID keys and key disks, with version and identity",
             [&s, names] { List(s, *names); })
      ->add_flag("--names", *names,
                 "only the names --key takes, one a line (for shell completion)");

  CLI::App* mode = AddGroup(app, "mode", "How the key presents its disk");
  auto hidOnly = std::make_shared<std::string>();
  AddCommand(*mode, s, "hid-only",
             "Ask the key to show only its HID face (on) or its disk too (off); it takes "
             "effect when the key is plugged in again",
             [&s, hidOnly] {
               Check(SetHidOnly(*hidOnly == "on" ? 1 : 0, s.key()), "setting HID-only mode");
               s.out.Value("hid_only", "HID-only mode asked", *hidOnly);
               // The key shows its faces when it is plugged in: the mode waits for that.
               s.out.Line("it takes effect when the key is plugged in again");
               s.out.Set("takes_effect", "when the key is plugged in again");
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
  AddCommand(
      *mode, s, "is-read-only",
      "Tell whether a key disk is write-protected (the drive, or the --key disk path)",
      [&s, drive] {
        std::string d = drive->empty() ? DriveOf(s.keyPath) : *drive;
        if (d.empty()) throw UsageFailure("give the drive (like E:) or --key \\\\.\\E:");
        if (d.size() != 2 || d[1] != ':' || !std::isalpha(static_cast<unsigned char>(d[0]))) {
          throw UsageFailure("mode is-read-only: " + d +
                             " is not a drive: give its letter and a colon, like E:");
        }
        int readOnly = 0;
        Check(IsUReadOnly(&readOnly, d.c_str()), "asking whether " + d + " is read-only");
        s.out.Set("drive", d);
        s.out.Value("read_only", d + " read-only", readOnly != 0);
      })
      ->add_option("drive", *drive, "the drive designator, like E:");
}

// Run for its side effect: the initialiser registers the commands during static initialisation, so
// no central list has to name them.
const bool kFamily = RegisterFamily(10, AddDiscoveryCommands);

// Written for a setup with exactly one key that shows both faces; a second key or a missing disk
// makes its checks fail.
void FindStep(Demo& demo) {
  std::array<char, 1024> path{};
  if (demo.Call("FindPort(0): the first HID key", FindPort(0, path.data()))) {
    demo.keyPath = path.data();
    demo.Show("HID key", demo.keyPath);
  }
  int rc = FindPort(1, path.data());
  // Here the error code is the wanted outcome, so it goes to Expect and not to Call.
  demo.Expect(rc == RC_NO_KEY, "FindPort(1) says there is no second HID key (RC_NO_KEY)");
  std::array<char, 16> disk{};
  if (demo.Call("FindU(0): the first key disk", FindU(0, disk.data()))) {
    demo.Show("key disk", disk.data());
    demo.Say("the same key answers on both routes:");
    std::vector<FoundKey> keys = FindKeys();
    // The empty test comes first, so keys[0] is not touched when nothing was found.
    demo.Show("identity over the disk", keys.empty() || keys[0].id.empty() ? "none" : keys[0].id);
    // One key with two faces means FindKeys matched both by identity. Two keys with one face each
    // would fail this check.
    demo.Expect(keys.size() == 1 && keys[0].faces.size() == 2,
                "the disk and the HID key give the same identity: one key");
  }
}

const bool kFindStep = RegisterDemoStep(10, "Find the key", FindStep);

void ModeStep(Demo& demo) {
  std::array<char, 16> disk{};
  // The rest of the step needs the disk's path, so without a disk it ends here.
  if (!demo.Call("FindU(0)", FindU(0, disk.data()))) return;
  std::string drive = DriveOf(disk.data());
  int readOnly = -1;
  if (demo.Call("IsUReadOnly(" + drive + ")", IsUReadOnly(&readOnly, drive.c_str()))) {
    demo.Show("write-protected", readOnly ? "yes" : "no");
  }
  // This call takes the full disk path, while IsUReadOnly around it takes only the drive cut from
  // that path. Asking before and after lets the change show.
  demo.Call("SetUReadOnly: make the disk read-only", SetUReadOnly(disk.data()));
  if (demo.Call("IsUReadOnly(" + drive + ")", IsUReadOnly(&readOnly, drive.c_str()))) {
    demo.Show("write-protected", readOnly ? "yes" : "no");
  }
  demo.Call("SetHidOnly(1): only the HID face from the next plug-in on", SetHidOnly(1, demo.key()));
  // Undoes the request just made, so the step does not leave the key asked to hide its disk.
  demo.Call("SetHidOnly(0): the disk face again", SetHidOnly(0, demo.key()));
  demo.Say("IsUReadOnly takes a drive designator only; a key path is refused:");
  demo.Expect(IsUReadOnly(&readOnly, disk.data()) == RC_NOT_KEY_DISK,
              "IsUReadOnly(\"" + std::string(disk.data()) + "\") gives RC_NOT_KEY_DISK");
}

const bool kModeStep = RegisterDemoStep(80, "Disk modes", ModeStep);

}  // namespace
}  // namespace quorbel::cli
