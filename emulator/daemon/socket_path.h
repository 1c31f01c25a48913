// Where the daemon listens unless told otherwise, and where its clients look for it.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorbel::emu {

// $XDG_RUNTIME_DIR/quorbel-emulator.sock, else /tmp/quorbel-emulator-<user>.sock.
inline std::string DefaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/quorbel-emulator.sock";
  std::string user = std::to_string(::getuid());
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name[0] && !std::strchr(found->pw_name, '/')) {
    user = found->pw_name;
  }
  return "/tmp/quorbel-emulator-" + user + ".sock";
}

}  // namespace quorbel::emu
