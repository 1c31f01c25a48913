// SPDX-License-Identifier: BSD-2-Clause
#include "library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator_address.h"
#include "failure.h"
#include "quorbel_version.h"

#ifndef QUORBEL_TOOL_SOVERSION
#define QUORBEL_TOOL_SOVERSION "6"
#endif
#ifndef QUORBEL_TOOL_INSTALL_LIBDIR
#define QUORBEL_TOOL_INSTALL_LIBDIR "lib"
#endif

namespace quorbel::cli {
namespace {

void* handle = nullptr;
std::string loadedFrom;

std::string Soname(LibraryKind kind) {
  return std::string(kind == LibraryKind::kKeys ? "libquorbel" : "libquorbel-emu") + ".so." +
         QUORBEL_TOOL_SOVERSION;
}

// Where the library is looked for, in order: the build folder keeps the tool beside the
// libraries, an installation keeps them in its library folder.
std::vector<std::string> Candidates(LibraryKind kind) {
  std::string name = Soname(kind);
  std::string here = ToolFolder();
  std::vector<std::string> paths;
  if (!here.empty()) {
    paths.push_back(here + "/" + name);
    paths.push_back(here + "/../" QUORBEL_TOOL_INSTALL_LIBDIR "/" + name);
    paths.push_back(here + "/../lib/" + name);
  }
  return paths;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The daemon must answer before the library is asked for keys: without one it would report
// "no key", which sends a user looking for a fault in the wrong place.
void NeedDaemonAt(const std::string& socket) {
  const std::string start = socket == emulator_address::DefaultSocketPath()
                                ? "start one with `quorbel-emulator`"
                                : "start one with `quorbel-emulator --socket " + socket + "`";
  switch (emulator_address::ProbeSocket(socket)) {
    case emulator_address::SocketState::kAnswers:
      return;
    case emulator_address::SocketState::kStale:
      throw UsageFailure("no daemon answers at " + socket +
                         " (a socket left by a daemon that stopped): " + start);
    case emulator_address::SocketState::kNotSocket:
      throw UsageFailure("no emulator at " + socket + ": it is not a socket");
    case emulator_address::SocketState::kAbsent:
      break;
  }
  throw UsageFailure("no emulator at " + socket + ": " + start);
}

}  // namespace

std::string ToolFolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

namespace {

// The library of `kind` where it is looked for, or null with why in `tried`.
void* Open(LibraryKind kind, std::string* tried) {
  for (const std::string& path : Candidates(kind)) {
    if (!Exists(path)) continue;
    if (void* opened = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return opened;
    *tried += std::string("; ") + ::dlerror();
  }
  void* opened = ::dlopen(Soname(kind).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) *tried += std::string("; ") + ::dlerror();
  return opened;
}

// The file a loaded library came from, its links followed: libquorbel.so.6.0.0.
std::string FileOf(void* opened) {
  link_map* map = nullptr;
  if (::dlinfo(opened, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || !map->l_name) return "";
  char real[PATH_MAX];
  return ::realpath(map->l_name, real) ? real : map->l_name;
}

// "6.0.0 (/usr/lib/libquorbel.so.6.0.0)": the version its file name carries after ".so.".
std::string VersionOf(LibraryKind kind) {
  std::string tried;
  void* opened = Open(kind, &tried);
  if (opened == nullptr) return "not found";
  std::string file = FileOf(opened);
  std::size_t so = file.rfind(".so.");
  std::string version = so == std::string::npos ? "unknown" : file.substr(so + 4);
  std::string text = version + " (" + file + ")";
  if (kind == LibraryKind::kKeys) {
    // Found among the library's own dependencies: the libcrypto it really runs with.
    using VersionFn = const char* (*)(int);
    if (auto openssl = reinterpret_cast<VersionFn>(::dlsym(opened, "OpenSSL_version"))) {
      text += "\nOpenSSL: " + std::string(openssl(0));
    }
  }
  ::dlclose(opened);
  return text;
}

}  // namespace

std::string VersionText() {
  return std::string("quorbel ") + QUORBEL_VERSION_STRING + "\n" + Soname(LibraryKind::kKeys) +
         ": " + VersionOf(LibraryKind::kKeys) + "\n" + Soname(LibraryKind::kEmulator) + ": " +
         VersionOf(LibraryKind::kEmulator);
}

void BindLibrary(LibraryKind kind) {
  if (handle != nullptr) return;
  std::string tried;
  handle = Open(kind, &tried);
  if (handle == nullptr) {
    throw UsageFailure("cannot load " + Soname(kind) + " (looked beside the tool, in ../" +
                       QUORBEL_TOOL_INSTALL_LIBDIR + ", ../lib and the system's folders" + tried +
                       ")");
  }
  loadedFrom = FileOf(handle);

  auto bind = [&](const char* symbol, auto& pointer) {
    void* found = ::dlsym(handle, symbol);
    if (found == nullptr) {
      throw UsageFailure(loadedFrom + " does not export " + symbol + ": not a Quorbel library?");
    }
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(found);
  };
#define QUORBEL_TOOL_BIND_(name) bind(#name, library.name);
  QUORBEL_TOOL_EXPORTS(QUORBEL_TOOL_BIND_)
#undef QUORBEL_TOOL_BIND_
  bind("_Z12SM2DecStringPcS_S_", library.SM2DecString);
}

std::string BoundLibraryPath() {
  return loadedFrom;
}

void LibraryChoice::AddOptions(CLI::App& app) {
  emulator_ =
      app.add_option("--emulator", socket_,
                     "use the keys of the emulator daemon (quorbel-emulator) at this "
                     "socket; without a value, $QUORBEL_EMULATOR or the daemon's default socket")
          ->expected(0, 1);
}

void LibraryChoice::Bind() {
  if (emulator_->count() == 0) {
    BindLibrary(LibraryKind::kKeys);
    return;
  }
  // libquorbel-emu reads the socket from QUORBEL_EMULATOR when it first reaches the daemon.
  const std::string socket = emulator_address::EmulatorSocketPath(socket_);
  ::setenv(emulator_address::kSocketVariable, socket.c_str(), 1);
  NeedDaemonAt(socket);
  BindLibrary(LibraryKind::kEmulator);
}

}  // namespace quorbel::cli
