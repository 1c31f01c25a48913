// SPDX-License-Identifier: BSD-2-Clause
// The daemon's state loading: a state file and its journal made of the input (split at the
// first NUL), loaded over two keys. Loading never throws or reads past its data; a refusal
// leaves both keys as they were, and what loads saves and loads back the same.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "emulator/daemon/state_file.h"
#include "emulator/key_state.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/fuzz-state-XXXXXX";
    return std::string(::mkdtemp(name) ? name : "/tmp");
  }();
  return folder;
}

void Write(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorbel::emu;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string path = Folder() + "/state.json";
  Write(path, input.substr(0, cut));
  if (cut == std::string::npos) {
    ::unlink((path + ".journal").c_str());
  } else {
    Write(path + ".journal", input.substr(cut + 1));
  }
  const KeyState factory = KeyState::Factory();
  KeyState a = factory, b = factory;
  std::string error;
  bool loaded = false;
  try {
    StateFile file(path);
    loaded = file.Load({{"key0", &a}, {"key1", &b}}, &error);
    if (!loaded && (!(a == factory) || !(b == factory) || error.empty())) std::abort();
    if (loaded) {
      if (!file.OpenJournal(&error) || !file.Save({{"key0", &a}, {"key1", &b}}, &error)) {
        std::abort();
      }
      KeyState a2 = factory, b2 = factory;
      StateFile again(path);
      if (!again.Load({{"key0", &a2}, {"key1", &b2}}, &error) || !(a2 == a) || !(b2 == b)) {
        std::abort();
      }
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}
