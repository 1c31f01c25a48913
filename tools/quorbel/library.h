// SPDX-License-Identifier: BSD-2-Clause
// The library the tool's commands call: libquorbel.so for the machine's keys, libquorbel-emu.so
// for the emulator daemon's, bound at run time the way a Windows application binds the DLL.
// The tool knows the library through its public header alone.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "quorbel.h"

namespace quorbel::cli {

// Every export the tool calls, by its name in quorbel.h.
// clang-format off
#define QUORBEL_TOOL_EXPORTS(X)                                                                    \
  X(ByteArrayToHexString)                                                                          \
  X(HexStringToByteArray)                                                                          \
  X(FindPort)                                                                                      \
  X(FindU)                                                                                         \
  X(IsUReadOnly)                                                                                   \
  X(SetHidOnly)                                                                                    \
  X(SetUReadOnly)                                                                                  \
  X(NT_GetIDVersion)                                                                               \
  X(NT_GetVersionEx)                                                                               \
  X(GetID)                                                                                         \
  X(GetChipID)                                                                                     \
  X(ReSet)                                                                                         \
  X(YRead)                                                                                         \
  X(YWrite)                                                                                        \
  X(YWriteString)                                                                                  \
  X(SetReadPassword)                                                                               \
  X(SetWritePassword)                                                                              \
  X(sRead)                                                                                         \
  X(sWrite)                                                                                        \
  X(sWrite_2)                                                                                      \
  X(sWriteEx)                                                                                      \
  X(sWrite_2Ex)                                                                                    \
  X(sWriteEx_New)                                                                                  \
  X(sWrite_2Ex_New)                                                                                \
  X(SetCal_2)                                                                                      \
  X(SetCal_New)                                                                                    \
  X(Cal)                                                                                           \
  X(Cal_New)                                                                                       \
  X(EncString)                                                                                     \
  X(EncString_New)                                                                                 \
  X(EncBySoft)                                                                                     \
  X(DecBySoft)                                                                                     \
  X(DecString)                                                                                     \
  X(IniSM2)                                                                                        \
  X(ReleaseSM2)                                                                                    \
  X(IniRnd)                                                                                        \
  X(GetRnd)                                                                                        \
  X(SM2GenKeyBySoft)                                                                               \
  X(GetHashMsgValue)                                                                               \
  X(SM2Sign)                                                                                       \
  X(SM2Verfiy)                                                                                     \
  X(SM2Enc)                                                                                        \
  X(SM2Dec)                                                                                        \
  X(SM2EncString)                                                                                  \
  X(YT_GenKeyPair)                                                                                 \
  X(Set_SM2_KeyPair)                                                                               \
  X(Get_SM2_PubKey)                                                                                \
  X(YtSetPin)                                                                                      \
  X(YtSign)                                                                                        \
  X(YtSign_2)                                                                                      \
  X(YtVerfiy)                                                                                      \
  X(SM2_EncBuf)                                                                                    \
  X(SM2_DecBuf)                                                                                    \
  X(SM2_EncString)                                                                                 \
  X(SM2_DecString)
// clang-format on

// One pointer per export, typed by the header's prototype.
struct Exports {
#define QUORBEL_TOOL_POINTER_(name) decltype(&::name) name = nullptr;
  QUORBEL_TOOL_EXPORTS(QUORBEL_TOOL_POINTER_)
#undef QUORBEL_TOOL_POINTER_
  // Exported under its C++ name alone (see quorbel.h).
  decltype(&::SM2DecString) SM2DecString = nullptr;
};

// The bound library; every pointer is set once BindLibrary has returned.
inline Exports library;

// The commands call the exports by their own names, through the table.
#define QUORBEL_TOOL_ALIAS_(name) inline decltype(&::name)& name = library.name;
QUORBEL_TOOL_EXPORTS(QUORBEL_TOOL_ALIAS_)
QUORBEL_TOOL_ALIAS_(SM2DecString)
#undef QUORBEL_TOOL_ALIAS_

enum class LibraryKind { kKeys, kEmulator };

// Loads libquorbel.so (kKeys) or libquorbel-emu.so (kEmulator) and binds every export; a
// UsageFailure names the library that cannot be loaded or the export it lacks. Looked for
// beside the tool, then in the installed library folder relative to it, then by its soname.
void BindLibrary(LibraryKind kind);
// The file the bound library was loaded from ("" before BindLibrary): the licensing kit runs
// over the same one.
std::string BoundLibraryPath();
// For --version: the tool's version (the header's it was built with), each library's (from
// the file it is loaded from) and OpenSSL's (as libquorbel.so runs with it).
std::string VersionText();
// The same as one object: {"quorbel", "libquorbel": {"version", "file"} or null,
// "libquorbel_emu": likewise, "openssl"}.
nlohmann::json VersionJson();

// The folder the tool's own executable lies in.
std::string ToolFolder();

// --emulator: which library the commands reach.
class LibraryChoice {
 public:
  void AddOptions(CLI::App& app);
  // Binds the chosen library, for the rest of the run.
  void Bind();

 private:
  CLI::Option* emulator_ = nullptr;
  std::string socket_;
};

}  // namespace quorbel::cli
