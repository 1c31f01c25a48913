// SPDX-License-Identifier: BSD-2-Clause
// The keys as a person names them: each key once, with its HID and disk faces and, on Linux,
// the device nodes behind them; and --key given as an index, an identity or a device node.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorbel::cli {

// One way the library reaches a key: a HID path (FindPort) or a key disk path (FindU).
struct KeyFace {
  bool disk = false;
  std::string path;  // as the library takes it
  std::string node;  // the device node on Linux ("/dev/hidraw0", "/dev/sdc"); "" when unknown
  int version = -1;
  std::string id;     // 16 hex digits; "" when the face did not answer
  std::string error;  // why it did not answer
};

// One key: a HID face and a disk that gave the same identity (a face that does not answer
// stands alone; two faces of one kind are two keys).
struct FoundKey {
  std::string id;
  int version = -1;
  std::vector<KeyFace> faces;  // HID faces first, in the walks' order
  // The path --key resolves to: the first face.
  const std::string& path() const { return faces.front().path; }
};

// The device node the Linux library reaches for `path`, or "".
std::string DeviceNode(const std::string& path, bool disk);

// Walks FindPort and FindU and groups the faces by identity, in the order they were found.
std::vector<FoundKey> FindKeys();

// --key as given: empty stays empty (the first HID key); an index ("0"), an identity (16 hex
// digits), a path the walks wrote, a device node (/dev/...) or a drive (E:) becomes the path of
// that key in FindKeys' order; UsageFailure when none matches, naming the keys there are.
std::string ResolveKey(const std::string& given);

nlohmann::json FaceJson(const KeyFace& face);

}  // namespace quorbel::cli
