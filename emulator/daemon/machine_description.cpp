// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/daemon/machine_description.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>

#include "base/platform.h"
#include "emulator/daemon/wire.h"

namespace quorbel::emu {

namespace {

using Json = nlohmann::json;

struct Reader {
  std::string* error;

  bool Fail(const std::string& where, const std::string& why) {
    *error = "machine description: " + where + ": " + why;
    return false;
  }

  bool OnlyMembers(const Json& object, const std::string& where,
                   std::initializer_list<const char*> allowed) {
    if (!object.is_object()) return Fail(where, "not an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::none_of(allowed.begin(), allowed.end(),
                       [&](const char* name) { return it.key() == name; })) {
        return Fail(where, "unknown member \"" + it.key() + "\"");
      }
    }
    return true;
  }

  // A number given as a JSON integer or as text ("0x3689", "13961").
  template <typename T>
  bool Number(const Json& object, const char* name, const std::string& where, T* value) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    std::uint64_t v = 0;
    if (it->is_number_unsigned()) {
      v = it->get<std::uint64_t>();
    } else if (it->is_string()) {
      const std::string& text = it->get_ref<const std::string&>();
      std::size_t used = 0;
      try {
        v = std::stoull(text, &used, 0);
      } catch (...) {
        used = 0;
      }
      if (used == 0 || used != text.size()) return Fail(where, std::string(name) + " is no number");
    } else {
      return Fail(where, std::string(name) + " is no number");
    }
    if (v > std::numeric_limits<T>::max()) return Fail(where, std::string(name) + " is too large");
    *value = static_cast<T>(v);
    return true;
  }

  bool Text(const Json& object, const char* name, const std::string& where, std::string* value) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_string()) return Fail(where, std::string(name) + " is no text");
    *value = it->get<std::string>();
    return true;
  }

  bool KeyRef(const Json& object, const std::string& where, const MachineLayout& layout, int* key) {
    std::string name;
    if (!Text(object, "key", where, &name)) return false;
    if (name.empty()) return true;
    *key = layout.KeyIndex(name);
    if (*key < 0) return Fail(where, "no key named \"" + name + "\"");
    return true;
  }
};

bool DriveTypeFromJson(Reader& r, const Json& drive, const std::string& where, unsigned* type) {
  auto it = drive.find("type");
  if (it == drive.end()) return true;
  if (it->is_number_unsigned()) return r.Number(drive, "type", where, type);
  static const std::pair<const char*, unsigned> kTypes[] = {
      {"unknown", kDriveUnknown}, {"no_root_dir", kDriveNoRootDir}, {"removable", kDriveRemovable},
      {"fixed", kDriveFixed},     {"remote", kDriveRemote},         {"cdrom", kDriveCdrom},
      {"ramdisk", kDriveRamdisk}};
  for (auto& [name, value] : kTypes) {
    if (*it == name) {
      *type = value;
      return true;
    }
  }
  return r.Fail(where, "unknown drive type " + it->dump());
}

Json DefaultDescription() {
  return {{"keys", Json::array({{{"name", "key0"}}})},
          {"hid", Json::array({{{"key", "key0"}}})},
          {"drives", Json::array({{{"letter", "E"}, {"key", "key0"}}})}};
}

}  // namespace

int MachineLayout::KeyIndex(const std::string& name) const {
  auto it = std::find(keys.begin(), keys.end(), name);
  return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

bool BuildMachine(const Json* given, Machine* machine, MachineLayout* layout, std::string* error) {
  const Json description = given ? *given : DefaultDescription();
  Reader r{error};
  if (!r.OnlyMembers(description, "top level", {"keys", "hid", "drives", "registry"})) {
    return false;
  }
  auto list = [&](const char* name, const Json** out) {
    static const Json kEmpty = Json::array();
    auto it = description.find(name);
    *out = it == description.end() ? &kEmpty : &*it;
    return (*out)->is_array() || r.Fail(name, "not a list");
  };
  const Json *keys, *hids, *drives, *registry;
  if (!list("keys", &keys) || !list("hid", &hids) || !list("drives", &drives) ||
      !list("registry", &registry)) {
    return false;
  }

  for (std::size_t i = 0; i < keys->size(); ++i) {
    const Json& key = (*keys)[i];
    std::string where = "keys[" + std::to_string(i) + "]";
    if (!r.OnlyMembers(key, where,
                       {"name", "identity", "pin", "read_password", "write_password"})) {
      return false;
    }
    std::string name = "key" + std::to_string(i), pin;
    bool hasPin = key.contains("pin");
    if (!r.Text(key, "name", where, &name) || !r.Text(key, "pin", where, &pin)) return false;
    if (name.empty() || layout->KeyIndex(name) >= 0) return r.Fail(where, "name empty or taken");
    KeyState state = KeyState::Factory();
    // Each key its own identity, as two real keys have: the factory one numbered by the key's
    // place (key0 5152424C00000001, the next ...02), unless the description gives one.
    const std::uint32_t number = static_cast<std::uint32_t>(i) + 1;
    for (int b = 0; b < 4; ++b)
      state.identity[7 - b] = static_cast<std::uint8_t>(number >> (8 * b));
    std::string identity;
    if (!r.Text(key, "identity", where, &identity)) return false;
    if (key.contains("identity")) {
      auto bytes = wire::Unhex(identity);
      if (!bytes || bytes->size() != state.identity.size())
        return r.Fail(where, "identity must be 16 hexadecimal digits");
      std::copy(bytes->begin(), bytes->end(), state.identity.begin());
    }
    if (hasPin) {
      // The PIN travels as 16 raw bytes; a shorter text is filled out with zero bytes.
      if (pin.size() > state.pin.size()) return r.Fail(where, "pin longer than 16 bytes");
      state.pin.fill(0);
      std::copy(pin.begin(), pin.end(), state.pin.begin());
    }
    // The factory passwords: 16 hexadecimal digits, stored as the key keeps them.
    for (auto [member, offset] : {std::pair{"read_password", 2032}, {"write_password", 2040}}) {
      std::string text;
      if (!r.Text(key, member, where, &text)) return false;
      if (text.empty()) continue;
      auto bytes = wire::Unhex(text);
      if (!bytes || bytes->size() != 8)
        return r.Fail(where, std::string(member) + " must be 16 hexadecimal digits");
      std::copy(bytes->begin(), bytes->end(), state.memory.begin() + offset);
    }
    machine->AddKey(state);
    layout->keys.push_back(name);
    layout->factory.push_back(state);
  }

  for (std::size_t i = 0; i < hids->size(); ++i) {
    const Json& hid = (*hids)[i];
    std::string where = "hid[" + std::to_string(i) + "]";
    if (!r.OnlyMembers(hid, where, {"key", "path", "vendor", "product", "feature_report_length"})) {
      return false;
    }
    HidDeviceSpec spec;
    if (!r.Text(hid, "path", where, &spec.path) || !r.Number(hid, "vendor", where, &spec.vendor) ||
        !r.Number(hid, "product", where, &spec.product) ||
        !r.Number(hid, "feature_report_length", where, &spec.featureReportLength) ||
        !r.KeyRef(hid, where, *layout, &spec.key)) {
      return false;
    }
    if (!hid.contains("key") && !hid.contains("vendor") && !hid.contains("product")) {
      return r.Fail(where, "neither a key's face nor a device of its own (give key or vendor)");
    }
    machine->AddHidDevice(spec);
    layout->hidKeys.push_back(spec.key);
  }

  std::set<char> letters;
  for (std::size_t i = 0; i < drives->size(); ++i) {
    const Json& drive = (*drives)[i];
    std::string where = "drives[" + std::to_string(i) + "]";
    if (!r.OnlyMembers(drive, where,
                       {"letter", "key", "type", "sectors_per_cluster", "bytes_per_sector",
                        "free_clusters", "total_clusters", "inquiry"})) {
      return false;
    }
    DriveSpec spec;
    std::string letter, inquiry;
    if (!r.Text(drive, "letter", where, &letter) || !r.KeyRef(drive, where, *layout, &spec.key) ||
        !DriveTypeFromJson(r, drive, where, &spec.type) ||
        !r.Number(drive, "sectors_per_cluster", where, &spec.sectorsPerCluster) ||
        !r.Number(drive, "bytes_per_sector", where, &spec.bytesPerSector) ||
        !r.Number(drive, "free_clusters", where, &spec.freeClusters) ||
        !r.Number(drive, "total_clusters", where, &spec.totalClusters) ||
        !r.Text(drive, "inquiry", where, &inquiry)) {
      return false;
    }
    if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
      return r.Fail(where, "letter must be one letter, as \"E\" or \"E:\"");
    }
    spec.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    if (!letters.insert(spec.letter).second) return r.Fail(where, "letter used twice");
    if (drive.contains("inquiry")) {
      auto bytes = wire::Unhex(inquiry);
      if (!bytes || bytes->size() != spec.inquiry.size()) {
        return r.Fail(where, "inquiry must be 36 bytes as hexadecimal text");
      }
      std::copy(bytes->begin(), bytes->end(), spec.inquiry.begin());
    }
    machine->AddDrive(spec);
    layout->driveLetters.push_back(spec.letter);
    layout->driveKeys.push_back(spec.key);
  }

  if (description.contains("registry")) {
    std::vector<std::string> subkeys;
    for (const Json& name : *registry) {
      if (!name.is_string()) return r.Fail("registry", "subkey names must be texts");
      subkeys.push_back(name.get<std::string>());
    }
    machine->SetRegistry(std::move(subkeys));
  }
  return true;
}

}  // namespace quorbel::emu
