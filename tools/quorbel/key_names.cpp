// SPDX-License-Identifier: BSD-2-Clause
#include "key_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "failure.h"
#include "library.h"

namespace quorbel::cli {
namespace {

// Enough for any device path the platforms write (Windows interface paths included).
constexpr std::size_t kPathCapacity = 1024;
// A walk stops here even if the platform keeps answering.
constexpr int kMaxFaces = 64;

KeyFace Describe(const std::string& path, bool disk) {
  KeyFace face;
  face.disk = disk;
  face.path = path;
  face.node = DeviceNode(path, disk);
  int version = 0;
  int rc = NT_GetIDVersion(&version, path.c_str());
  int first = 0;
  int second = 0;
  if (rc == 0) rc = GetID(&first, &second, path.c_str());
  if (rc != 0) {
    face.error = ResultName(rc) ? ResultName(rc) : std::to_string(rc);
    return face;
  }
  face.version = version;
  char id[17];
  std::snprintf(id, sizeof id, "%08X%08X", static_cast<unsigned>(first),
                static_cast<unsigned>(second));
  face.id = id;
  return face;
}

template <typename Find>
void Walk(Find find, bool disk, std::vector<KeyFace>* faces) {
  for (int index = 0; index < kMaxFaces; ++index) {
    std::array<char, kPathCapacity> path{};
    if (find(index, path.data()) != 0) break;
    path.back() = '\0';
    faces->push_back(Describe(path.data(), disk));
  }
}

bool AllDigits(const std::string& text, bool hex) {
  if (text.empty()) return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (!(hex ? std::isxdigit(u) : std::isdigit(u))) return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the user could have given instead, for the message.
std::string Offered(const std::vector<FoundKey>& keys) {
  if (keys.empty()) return "no key is attached";
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += (i ? "; " : "") + std::to_string(i);
    if (!keys[i].id.empty()) text += " (" + keys[i].id + ")";
    for (const KeyFace& face : keys[i].faces) {
      text += " " + (face.node.empty() ? face.path : face.node);
    }
  }
  return "the keys are " + text;
}

}  // namespace

std::string DeviceNode(const std::string& path, bool disk) {
#ifdef __linux__
  if (!disk) return path.rfind("/dev/", 0) == 0 ? path : std::string();
  // The Linux library names the SCSI disks sda, sdb, ... C:, D:, ...
  if (path.size() == 6 && path[5] == ':') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
    if (letter >= 'C' && letter <= 'Z') return std::string("/dev/sd") + char('a' + (letter - 'C'));
  }
#else
  (void)path;
  (void)disk;
#endif
  return "";
}

std::vector<FoundKey> FindKeys() {
  std::vector<KeyFace> faces;
  Walk([](int i, char* path) { return FindPort(i, path); }, false, &faces);
  Walk([](int i, char* path) { return FindU(i, path); }, true, &faces);
  std::vector<FoundKey> keys;
  for (KeyFace& face : faces) {
    // A key has one face of each kind: a second HID face (or disk) with the same identity is
    // another key that happens to share it, never the same one.
    FoundKey* same = nullptr;
    for (FoundKey& key : keys) {
      const bool hasKind = std::any_of(key.faces.begin(), key.faces.end(),
                                       [&](const KeyFace& f) { return f.disk == face.disk; });
      if (!face.id.empty() && key.id == face.id && !hasKind) {
        same = &key;
        break;
      }
    }
    if (same == nullptr) {
      keys.push_back({face.id, face.version, {}});
      same = &keys.back();
    }
    same->faces.push_back(std::move(face));
  }
  return keys;
}

std::string ResolveKey(const std::string& given) {
  if (given.empty()) return given;
  const bool index = given.size() <= 3 && AllDigits(given, false);
  const bool identity = given.size() == 16 && AllDigits(given, true);
  // A drive designator, as `mode is-read-only` takes it, names the key disk on that drive.
  const bool drive =
      given.size() == 2 && given[1] == ':' && std::isalpha(static_cast<unsigned char>(given[0]));
  const std::vector<FoundKey> keys = FindKeys();
  if (index) {
    std::size_t i = std::stoul(given);
    if (i < keys.size()) return keys[i].path();
    throw UsageFailure("--key " + given + ": there is no key " + given + "; " + Offered(keys));
  }
  for (const FoundKey& key : keys) {
    if (identity && !key.id.empty() && key.id == Upper(given)) return key.path();
    for (const KeyFace& face : key.faces) {
      if (face.path == given || (!face.node.empty() && face.node == given)) return face.path;
      if (drive && face.disk && Upper(face.path) == "\\\\.\\" + Upper(given)) return face.path;
    }
  }
  // Anything else names no key: said now, with the keys there are, rather than as a failed
  // call once secrets have been asked for.
  const char* what = identity                       ? "no key has this identity"
                     : given.rfind("/dev/", 0) == 0 ? "no key has this device node"
                     : drive                        ? "no key disk is on this drive"
                                                    : "no key has this path";
  throw UsageFailure("--key " + given + ": " + what + "; " + Offered(keys));
}

nlohmann::json FaceJson(const KeyFace& face) {
  nlohmann::json j = {
      {"path", face.path},
      {"node", face.node.empty() ? nlohmann::json(nullptr) : nlohmann::json(face.node)},
      {"version", face.id.empty() ? nlohmann::json(nullptr) : nlohmann::json(face.version)},
      {"id", face.id.empty() ? nlohmann::json(nullptr) : nlohmann::json(face.id)}};
  if (!face.error.empty()) j["error"] = face.error;
  return j;
}

}  // namespace quorbel::cli
