// SPDX-License-Identifier: BSD-2-Clause
#include "library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    for (const std::string& folder :
         {here, here + "/../" QUORBEL_TOOL_INSTALL_LIBDIR, here + "/../lib"}) {
      // The install folder is often ../lib itself: each folder is looked in, and named, once.
      std::string path = (std::filesystem::path(folder) / name).lexically_normal().string();
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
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

// What a library would be loaded from: its file, the version its file name carries after
// ".so." and, for libquorbel, the OpenSSL found among its dependencies; found false when it
// cannot be loaded.
struct LibraryVersion {
  bool found = false;
  std::string file, version, openssl;
};

LibraryVersion VersionOf(LibraryKind kind) {
  LibraryVersion v;
  std::string tried;
  void* opened = Open(kind, &tried);
  if (opened == nullptr) return v;
  v.found = true;
  v.file = FileOf(opened);
  std::size_t so = v.file.rfind(".so.");
  v.version = so == std::string::npos ? "unknown" : v.file.substr(so + 4);
  if (kind == LibraryKind::kKeys) {
    // Found among the library's own dependencies: the libcrypto it really runs with.
    using VersionFn = const char* (*)(int);
    if (auto openssl = reinterpret_cast<VersionFn>(::dlsym(opened, "OpenSSL_version"))) {
      v.openssl = openssl(0);
    }
  }
  ::dlclose(opened);
  return v;
}

// "6.0.0 (/usr/lib/libquorbel.so.6.0.0)".
std::string VersionLine(const LibraryVersion& v) {
  if (!v.found) return "not found";
  std::string text = v.version + " (" + v.file + ")";
  if (!v.openssl.empty()) text += "\nOpenSSL: " + v.openssl;
  return text;
}

nlohmann::json VersionObject(const LibraryVersion& v) {
  if (!v.found) return nullptr;
  return {{"version", v.version}, {"file", v.file}};
}

}  // namespace

std::string VersionText() {
  return std::string("quorbel ") + QUORBEL_VERSION_STRING + "\n" + Soname(LibraryKind::kKeys) +
         ": " + VersionLine(VersionOf(LibraryKind::kKeys)) + "\n" + Soname(LibraryKind::kEmulator) +
         ": " + VersionLine(VersionOf(LibraryKind::kEmulator));
}

nlohmann::json VersionJson() {
  const LibraryVersion keys = VersionOf(LibraryKind::kKeys);
  return {
      {"quorbel", QUORBEL_VERSION_STRING},
      {"libquorbel", VersionObject(keys)},
      {"libquorbel_emu", VersionObject(VersionOf(LibraryKind::kEmulator))},
      {"openssl", keys.openssl.empty() ? nlohmann::json(nullptr) : nlohmann::json(keys.openssl)}};
}

void BindLibrary(LibraryKind kind) {
  if (handle != nullptr) return;
  std::string tried;
  handle = Open(kind, &tried);
  if (handle == nullptr) {
    std::string looked;
    for (const std::string& path : Candidates(kind)) {
      looked += path.substr(0, path.rfind('/')) + ", ";
    }
    throw UsageFailure("cannot load " + Soname(kind) + " (looked in " + looked +
                       "then the system's folders" + tried + ")");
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
