// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/daemon/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
constexpr std::uint64_t kFormatVersion = 1;
constexpr char kHidden[] = "hidden";
constexpr std::size_t kPasswordArea = 2032;  // memory from here on holds the two passwords
// A journal record's memory: the runs of bytes that changed, [[offset, "HEX"], ...].
constexpr char kMemoryRuns[] = "memory_runs";
// Bytes that differ closer than this are journaled as one run.
constexpr std::size_t kRunGap = 8;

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
  return name == "cipher_key_1" || name == "cipher_key_2" || name == "sm2_private" || name == "pin";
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

Json KeyChangeToJson(const KeyState& before, const KeyState& after) {
  const Json old = KeyStateToJson(before, /*secrets=*/true);
  Json now = KeyStateToJson(after, /*secrets=*/true);
  Json change = Json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    if (it.key() == "memory" || old[it.key()] == it.value()) continue;
    change[it.key()] = std::move(it.value());
  }
  Json runs = Json::array();
  const std::size_t size = after.memory.size();
  for (std::size_t i = 0; i < size;) {
    if (before.memory[i] == after.memory[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1, same = 0;
    for (std::size_t j = end; j < size && same < kRunGap; ++j) {
      if (before.memory[j] == after.memory[j]) {
        ++same;
      } else {
        end = j + 1;
        same = 0;
      }
    }
    runs.push_back({i, wire::Hex(std::span(after.memory).subspan(i, end - i))});
    i = end;
  }
  if (!runs.empty()) change[kMemoryRuns] = std::move(runs);
  return change;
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

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // created 0600
  if (fd < 0) {
    const int savedErrno = errno;
    *error = "cannot create a file beside " + path + ": " + std::strerror(savedErrno);
    errno = savedErrno;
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
    errno = savedErrno;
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

namespace {

// Far above any machine's state (a key's is under 8 KiB of text); a larger file is not read.
constexpr std::size_t kMaxFileBytes = 64u << 20;
// A journal is folded long before it outgrows its state file; this bound is far above what
// this daemon writes, and above what daemons before it let a journal grow to.
constexpr std::size_t kMaxJournalBytes = 1u << 30;

constexpr char kJournalFormat[] = "quorbel-emulator-journal";
// Version 2: records hold only what changed, the memory as runs of bytes. A journal without
// the header line is of version 1, each record the whole state of the keys it names.
constexpr std::uint64_t kJournalVersion = 2;

enum class ReadOutcome { kMissing, kRead, kRefused };

// Reads a regular file without following a link and without blocking on a FIFO or a device.
ReadOutcome ReadRegularFile(const std::string& path, std::string* text, std::string* why,
                            std::size_t limit = kMaxFileBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    *why = errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno);
    return ReadOutcome::kRefused;
  }
  struct stat st;
  ReadOutcome outcome = ReadOutcome::kRead;
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    outcome = ReadOutcome::kRefused;
  } else if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    outcome = ReadOutcome::kRefused;
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    *why = "it is larger than any state file";
    outcome = ReadOutcome::kRefused;
  }
  text->clear();
  char buffer[65536];
  while (outcome == ReadOutcome::kRead) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      outcome = ReadOutcome::kRefused;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<std::size_t>(n) > limit) {
      *why = "it is larger than any state file";
      outcome = ReadOutcome::kRefused;
    } else {
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return outcome;
}

// Writes the runs of a record ([[offset, "HEX"], ...]) into `memory`; false when one is
// malformed or reaches past the memory.
template <std::size_t N>
bool ApplyMemoryRuns(const Json& runs, std::array<std::uint8_t, N>* memory) {
  if (!runs.is_array()) return false;
  for (const Json& run : runs) {
    if (!run.is_array() || run.size() != 2 || !run[0].is_number_unsigned() || !run[1].is_string()) {
      return false;
    }
    const std::uint64_t offset = run[0].get<std::uint64_t>();
    auto bytes = wire::Unhex(run[1].get_ref<const std::string&>());
    if (!bytes || offset > N || bytes->size() > N - offset) return false;
    std::copy(bytes->begin(), bytes->end(), memory->begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return true;
}

// Reads the keys of a state file's "keys" object (or a journal line's) over *loaded; a key
// the machine lacks goes to *others.
bool ReadKeys(const Json& saved, const std::map<std::string, KeyState*>& keys,
              std::map<std::string, KeyState>* loaded, Json* others, std::string* why) {
  if (!saved.is_object()) {
    *why = "no \"keys\" object";
    return false;
  }
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    auto key = keys.find(it.key());
    if (key == keys.end()) {
      // A record of a key the machine lacks changes only the fields it names.
      Json& other = (*others)[it.key()];
      if (!other.is_object() || !it.value().is_object()) {
        other = it.value();
        continue;
      }
      for (auto member = it.value().begin(); member != it.value().end(); ++member) {
        if (member.key() == kMemoryRuns) {
          KeyState scratch;
          std::string field;
          if (other.contains("memory") &&
              KeyStateFromJson({{"memory", other["memory"]}}, &scratch, &field) &&
              ApplyMemoryRuns(member.value(), &scratch.memory)) {
            other["memory"] = wire::Hex(scratch.memory);
          }
        } else {
          other[member.key()] = member.value();
        }
      }
      continue;
    }
    auto [entry, fresh] = loaded->try_emplace(it.key(), *key->second);
    std::string field;
    if (!KeyStateFromJson(it.value(), &entry->second, &field)) {
      *why = "key " + it.key() + ": " + field;
      return false;
    }
    auto runs = it.value().is_object() ? it.value().find(kMemoryRuns) : it.value().end();
    if (runs != it.value().end() && !ApplyMemoryRuns(*runs, &entry->second.memory)) {
      *why = "key " + it.key() + ": the memory runs are damaged";
      return false;
    }
  }
  return true;
}

bool ParseStateText(const std::string& text, const std::map<std::string, KeyState*>& keys,
                    std::map<std::string, KeyState>* loaded, Json* others, std::string* why) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  auto format = json.find("format");
  if (format == json.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != kFormat) {
    *why = "not a quorbel emulator state file";
    return false;
  }
  auto version = json.find("version");
  if (version == json.end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != kFormatVersion) {
    *why = "unknown format version";
    return false;
  }
  auto saved = json.find("keys");
  if (saved == json.end()) {
    *why = "no \"keys\" object";
    return false;
  }
  return ReadKeys(*saved, keys, loaded, others, why);
}

std::string Damaged(const std::string& path, const std::string& why) {
  return "the state file " + path + " is damaged (" + why +
         "); not starting, so that it is not overwritten. Move it away to start afresh.";
}

}  // namespace

StateFile::~StateFile() {
  if (journal_ >= 0) ::close(journal_);
}

bool StateFile::Load(const std::map<std::string, KeyState*>& keys, std::string* error) {
  std::string text, why;
  std::map<std::string, KeyState> loaded;
  Json others = Json::object();
  switch (ReadRegularFile(path_, &text, &why)) {
    case ReadOutcome::kRefused:
      *error = "cannot read the state file " + path_ + ": " + why +
               "; not starting, so that it is kept as it is";
      return false;
    case ReadOutcome::kRead:
      if (!ParseStateText(text, keys, &loaded, &others, &why)) {
        *error = Damaged(path_, why);
        return false;
      }
      stateBytes_ = text.size();
      break;
    case ReadOutcome::kMissing:
      break;
  }
  // The journal's lines, in order, each what one batch changed of the keys it names.
  const std::string journal = journalPath();
  switch (ReadRegularFile(journal, &text, &why, kMaxJournalBytes)) {
    case ReadOutcome::kRefused:
      *error = "cannot read the journal " + journal + ": " + why +
               "; not starting, so that it is kept as it is";
      return false;
    case ReadOutcome::kRead: {
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without its end was being written when the daemon died: it was never
        // acknowledged.
        if (end == std::string::npos) break;
        Json line = Json::parse(text.substr(start, end - start), nullptr, false);
        const bool last = end + 1 >= text.size();
        if (start == 0 && line.is_object() && line.contains("format")) {
          if (line["format"] != kJournalFormat || !line["version"].is_number_unsigned() ||
              line["version"].get<std::uint64_t>() > kJournalVersion) {
            *error = "the journal " + journal +
                     " is of another format; not starting, so that it is kept as it is";
            return false;
          }
          start = end + 1;
          continue;
        }
        auto saved = line.is_object() ? line.find("keys") : line.end();
        if (!line.is_object() || saved == line.end() ||
            !ReadKeys(*saved, keys, &loaded, &others, &why)) {
          if (last) break;
          *error = "the journal " + journal + " is damaged (" +
                   (why.empty() ? std::string("a line is not a batch of key states") : why) +
                   "); not starting, so that it is kept as it is";
          return false;
        }
        start = end + 1;
      }
      break;
    }
    case ReadOutcome::kMissing:
      break;
  }
  for (auto& [name, state] : loaded) *keys.at(name) = state;
  others_ = std::move(others);
  return true;
}

bool StateFile::Save(const std::map<std::string, const KeyState*>& keys, std::string* error) {
  saveErrno_ = 0;
  Json saved = others_;
  for (const auto& [name, state] : keys) saved[name] = KeyStateToJson(*state, /*secrets=*/true);
  Json json = {{"format", kFormat}, {"version", kFormatVersion}, {"keys", saved}};
  const std::string text = json.dump(1) + "\n";
  if (!WriteFileAtomically(path_, text, error)) {
    saveErrno_ = errno;
    return false;
  }
  stateBytes_ = text.size();
  // Only once the state file holds everything may the journal forget it.
  if (journal_ >= 0) {
    if (::ftruncate(journal_, 0) != 0 || ::fdatasync(journal_) != 0) {
      saveErrno_ = errno;
      *error = "cannot empty the journal " + journalPath() + ": " + std::strerror(errno);
      return false;
    }
    journalBytes_ = 0;
  }
  return true;
}

bool StateFile::OpenJournal(std::string* error) {
  const std::string path = journalPath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    saveErrno_ = errno;
    *error = "cannot open the journal " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // It holds the keys' secrets: this user's own plain file, readable by nobody else.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      (st.st_mode & 077) != 0) {
    *error = "the journal " + path +
             " is not a plain file of this user readable by it alone; not using it";
    ::close(fd);
    return false;
  }
  if (journal_ >= 0) ::close(journal_);
  journal_ = fd;
  journalBytes_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void StateFile::RetireJournal() {
  if (journal_ < 0 || journalBytes_ != 0) return;
  ::unlink(journalPath().c_str());
  ::close(journal_);
  journal_ = -1;
}

bool StateFile::Append(const Json& changes, std::string* error) {
  if (journal_ < 0 && !OpenJournal(error)) return false;
  std::string line = Json{{"keys", changes}}.dump() + "\n";
  // An empty journal starts with its header, so that a daemon that reads whole states only
  // refuses it rather than taking a record of changes for a whole state.
  if (journalBytes_ == 0) {
    line = Json{{"format", kJournalFormat}, {"version", kJournalVersion}}.dump() + "\n" + line;
  }
  if (!WriteFully(journal_, line) || ::fdatasync(journal_) != 0) {
    *error = "cannot write the journal " + journalPath() + ": " + std::strerror(errno);
    // A part of the line may have reached the file: cut it off, so that the next batch
    // does not follow half a line.
    if (::ftruncate(journal_, static_cast<off_t>(journalBytes_)) == 0) ::fdatasync(journal_);
    return false;
  }
  journalBytes_ += line.size();
  return true;
}

void StateFile::RemoveLeftovers() {
  const auto slash = path_.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? path_ : path_.substr(slash + 1)) + ".";
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  const int dirFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    // mkstemp's six characters, as WriteFileAtomically makes them.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view tail = name.substr(prefix.size());
    if (!std::all_of(tail.begin(), tail.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

}  // namespace quorbel::emu
