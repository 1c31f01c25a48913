#include "emulator/daemon/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "emulator/daemon/wire.h"

namespace quorbel::emu {

namespace {

constexpr char kFormat[] = "quorbel-emulator-state";
constexpr int kFormatVersion = 1;
constexpr char kHidden[] = "hidden";
constexpr std::size_t kPasswordArea = 2032;  // memory from here on holds the two passwords

bool WriteFully(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool IsSecret(std::string_view name) {
  return name == "cipher_key_1" || name == "cipher_key_2" || name == "sm2_private" ||
         name == "pin";
}

template <typename T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

template <typename T>
Json FieldToJson(const T& value) {
  if constexpr (IsByteArray<T>::value) {
    return wire::Hex(value);
  } else {
    return value;
  }
}

template <typename T>
bool FieldFromJson(const Json& json, T* value) {
  if constexpr (IsByteArray<T>::value) {
    if (!json.is_string()) return false;
    auto bytes = wire::Unhex(json.get_ref<const std::string&>());
    if (!bytes || bytes->size() != value->size()) return false;
    std::copy(bytes->begin(), bytes->end(), value->begin());
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) return false;
    *value = json.get<bool>();
    return true;
  } else {
    static_assert(std::is_unsigned_v<T>);
    if (!json.is_number_unsigned()) return false;
    auto v = json.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return false;
    *value = static_cast<T>(v);
    return true;
  }
}

}  // namespace

Json KeyStateToJson(const KeyState& state, bool secrets) {
  Json json = Json::object();
  ForEachKeyField(state, [&](const char* name, const auto& field) {
    if (!secrets && IsSecret(name)) {
      json[name] = kHidden;
    } else {
      json[name] = FieldToJson(field);
    }
  });
  if (!secrets) {
    json["memory"] = wire::Hex(std::span(state.memory).first(kPasswordArea));
    json["passwords"] = kHidden;
  }
  return json;
}

bool KeyStateFromJson(const Json& json, KeyState* state, std::string* error) {
  if (!json.is_object()) {
    *error = "a key's state is not a JSON object";
    return false;
  }
  KeyState loaded = *state;
  bool good = true;
  ForEachKeyField(loaded, [&](const char* name, auto& field) {
    auto it = json.find(name);
    if (!good || it == json.end()) return;
    if (!FieldFromJson(*it, &field)) {
      *error = std::string("field \"") + name + "\" has the wrong type or size";
      good = false;
    }
  });
  if (good) *state = loaded;
  return good;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents,
                         std::string* error) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // created 0600
  if (fd < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && WriteFully(fd, contents);
  ok = ok && ::fsync(fd) == 0;
  int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(savedErrno);
    return false;
  }
  // The rename itself reaches the disk only with the directory.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool StateFile::Load(const std::map<std::string, KeyState*>& keys, std::string* error) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = "cannot read the state file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto refuse = [&](const std::string& why) {
    *error = "the state file " + path_ + " is damaged (" + why +
             "); not starting, so that it is not overwritten. Move it away to start afresh.";
    return false;
  };
  Json json = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return refuse("not a JSON object");
  if (json.value("format", "") != kFormat) return refuse("not a quorbel emulator state file");
  if (!json["version"].is_number_integer() || json["version"].get<int>() != kFormatVersion) {
    return refuse("unknown format version");
  }
  const Json& saved = json["keys"];
  if (!saved.is_object()) return refuse("no \"keys\" object");

  // Every key is read before any is changed, so a refusal leaves the machine as it was.
  std::map<std::string, KeyState> loaded;
  Json others = Json::object();
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    auto key = keys.find(it.key());
    if (key == keys.end()) {
      others[it.key()] = it.value();
      continue;
    }
    KeyState state = *key->second;
    std::string why;
    if (!KeyStateFromJson(it.value(), &state, &why)) return refuse("key " + it.key() + ": " + why);
    loaded.emplace(it.key(), state);
  }
  for (auto& [name, state] : loaded) *keys.at(name) = state;
  others_ = std::move(others);
  return true;
}

bool StateFile::Save(const std::map<std::string, const KeyState*>& keys, std::string* error) {
  Json saved = others_;
  for (const auto& [name, state] : keys) saved[name] = KeyStateToJson(*state, /*secrets=*/true);
  Json json = {{"format", kFormat}, {"version", kFormatVersion}, {"keys", saved}};
  return WriteFileAtomically(path_, json.dump(1) + "\n", error);
}

}  // namespace quorbel::emu
