// SPDX-License-Identifier: BSD-2-Clause
// quorbel.dll as an application sees it, under wine: linked through its MinGW import library,
// bound by name with GetProcAddress, its version resource, and the Win32 platform end to end
// against the stand-in hid.dll and setupapi.dll in the prefix's system32, which present the
// emulator host's keys over named pipes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "quorbel.h"
#include "tests/windows/stand_in_wire.h"

namespace si = quorbel::stand_in;

namespace {

const char* const kExportNames[] = {
#include "export_names.inc"
};

HMODULE Library() {
  return GetModuleHandleA("quorbel.dll");
}

std::string ProgramDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir = path;
  return dir.substr(0, dir.find_last_of("\\/"));
}

std::string Unique(const char* what) {
  return std::string("quorbel-test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// A program of the build directory, started with `arguments`; its process handle.
HANDLE Start(const std::string& program, const std::string& arguments) {
  std::string command = "\"" + ProgramDir() + "\\" + program + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

bool WaitForPipe(const std::string& pipe) {
  for (int i = 0; i < 300; ++i) {
    if (WaitNamedPipeA(pipe.c_str(), 100)) return true;
    Sleep(100);
  }
  return false;
}

// --- loading and the export table ---

TEST(QuorbelDll, LoadingBindsNothing) {
  // The first test of the program: nothing has asked for a key yet.
  ASSERT_NE(Library(), nullptr);
  EXPECT_EQ(GetModuleHandleA("hid.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("setupapi.dll"), nullptr);
}

TEST(QuorbelDll, EveryNameOfTheTableIsBound) {
  for (const char* name : kExportNames) {
    EXPECT_NE(GetProcAddress(Library(), name), nullptr) << name;
  }
  // Callers bind it only by its decorated name.
  EXPECT_EQ(GetProcAddress(Library(), "SM2DecString"), nullptr);
  EXPECT_EQ(GetProcAddress(Library(), "_Z12SM2DecStringPcS_S_"), nullptr);
  EXPECT_EQ(GetProcAddress(Library(), "_ZN8CQuorbelaSERKS_"), nullptr);
  EXPECT_EQ(IsF(), 1);
}

TEST(QuorbelDll, DecoratedExportsAreTheFunctions) {
  // The copy assignment (this in the first argument register, as for a free function) copies
  // nothing and returns the object it was called on.
  using Assign = void* (*)(void*, const void*);
  auto assign = reinterpret_cast<Assign>(
      reinterpret_cast<void (*)()>(GetProcAddress(Library(), "??4CQuorbel@@QEAAAEAV0@AEBV0@@Z")));
  ASSERT_NE(assign, nullptr);
  char a = 'a', b = 'b';
  EXPECT_EQ(assign(&a, &b), &a);
  EXPECT_EQ(a, 'a');

  using DecString = int (*)(char*, char*, char*);
  auto decString = reinterpret_cast<DecString>(
      reinterpret_cast<void (*)()>(GetProcAddress(Library(), "?SM2DecString@@YAHPEAD00@Z")));
  ASSERT_NE(decString, nullptr);
  char shortText[] = "A";
  char out[16] = {};
  char key[] = "";
  EXPECT_EQ(decString(shortText, out, key), RC_SM2_NUMBER);
}

TEST(QuorbelDll, VersionResource) {
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(Library(), path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00060000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00060000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  const struct {
    const char* field;
    const char* value;
  } strings[] = {{"FileDescription", "Quorbel"},
                 {"InternalName", "Quorbel"},
                 {"OriginalFilename", "quorbel.dll"},
                 {"FileVersion", "6.0.0.1"},
                 // The libcrypto built in, as the build found it.
                 {"Comments", QUORBEL_LIBCRYPTO_TEXT}};
  for (const auto& s : strings) {
    char* value = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + s.field;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << s.field;
    EXPECT_STREQ(value, s.value) << s.field;
  }
}

TEST(QuorbelDll, AnApplicationMayUnloadItAfterUseAndExitCleanly) {
  // libcrypto's exit-time cleanup lives in the DLL: the DLL must still be there when it runs.
  HANDLE program = Start("unload_after_use.exe", "");
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(WaitForSingleObject(program, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(program, &code);
  CloseHandle(program);
  EXPECT_EQ(code, 0u);
}

// A folder of the system's temporary folder for one test, removed with what it holds.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const char* what) {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + Unique(what) + "-" + std::to_string(GetTickCount64());
    created_ = CreateDirectoryA(path_.c_str(), nullptr) != 0;
  }
  ~TemporaryFolder() {
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((path_ + "\\" + entry.cFileName).c_str());
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryA(path_.c_str());
  }
  bool created() const { return created_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool created_ = false;
};

bool WriteText(const std::string& path, const std::string& text) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  CloseHandle(file);
  return ok;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The exit code of a program of the build directory, run to its end.
DWORD RunToEnd(const std::string& program) {
  HANDLE process = Start(program, "");
  if (!process) return 1000;
  DWORD code = 1001;
  if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// Everything libcrypto could take a configuration, a provider or an engine from is the user's
// to plant: a configuration that loads a module is code run in every process of the DLL.
TEST(QuorbelDll, APlantedOpenSslConfigurationChangesNothing) {
  TemporaryFolder folder("planted");
  ASSERT_TRUE(folder.created());
  const std::string module = folder.path() + "\\planted_module.dll";
  ASSERT_TRUE(CopyFileA((ProgramDir() + "\\planted_module.dll").c_str(), module.c_str(), FALSE));
  const std::string config = folder.path() + "\\openssl.cnf";
  ASSERT_TRUE(WriteText(config,
                        "openssl_conf = planted\n"
                        "[planted]\n"
                        "providers = planted_providers\n"
                        "engines = planted_engines\n"
                        "[planted_providers]\n"
                        "planted = planted_provider\n"
                        "default = planted_default\n"
                        "[planted_provider]\n"
                        "module = " +
                            module +
                            "\n"
                            "activate = 1\n"
                            "[planted_default]\n"
                            "activate = 0\n"
                            "[planted_engines]\n"
                            "planted = planted_engine\n"
                            "[planted_engine]\n"
                            "dynamic_path = " +
                            module +
                            "\n"
                            "init = 1\n"));
  const struct {
    const char* name;
    std::string value;
  } environment[] = {{"OPENSSL_CONF", config},
                     {"OPENSSL_CONF_INCLUDE", folder.path()},
                     {"OPENSSL_MODULES", folder.path()},
                     {"OPENSSL_ENGINES", folder.path()}};
  for (const auto& variable : environment)
    SetEnvironmentVariableA(variable.name, variable.value.c_str());
  // IniSM2 and a random byte, in a process of its own: libcrypto starts up there.
  const DWORD code = RunToEnd("unload_after_use.exe");
  for (const auto& variable : environment) SetEnvironmentVariableA(variable.name, nullptr);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(Exists(module + ".loaded")) << "libcrypto loaded the planted module";
}

// libcrypto's directories name no place of the build machine (which would be a folder of the
// application's drive), only the NUL device, where nothing can be put.
TEST(QuorbelDll, LibcryptoLooksInNoFolder) {
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(Library(), path, MAX_PATH), 0u);
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  const bool ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(ok && read == bytes.size());
  EXPECT_NE(bytes.find("//./NUL"), std::string::npos);
  for (const char* buildPath : {"openssl-mingw64", "/.cache/", "\\.cache\\"}) {
    EXPECT_EQ(bytes.find(buildPath), std::string::npos) << buildPath;
  }
}

// --- the drive walk on the prefix's own drives ---

TEST(QuorbelDllDrives, NoDriveOfThePrefixIsAKeyDisk) {
  // Wine's C: and Z: have no key-disk geometry (and pass no SCSI command through).
  char path[8];
  std::memset(path, 'x', sizeof path);
  EXPECT_EQ(FindU(0, path), RC_NO_KEY);
  EXPECT_EQ(std::string(path, 8), std::string(8, '\0'));

  for (const char* drive : {"C:", "Z:", "\\\\.\\C:", "Q:"}) {
    int flag = 7;
    EXPECT_EQ(IsUReadOnly(&flag, drive), RC_NOT_KEY_DISK) << drive;
    EXPECT_EQ(flag, 7) << drive;
  }
}

// --- the HID route through the stand-ins ---

class StandInKeys : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    name_ = Unique("keys");
    SetEnvironmentVariableA(si::kPipeNameVariable, name_.c_str());
    host_ = Start("emulator_host.exe", name_ + " " + std::to_string(GetCurrentProcessId()));
    ASSERT_NE(host_, nullptr) << "cannot start emulator_host.exe";
    for (int i = 0; i < si::kHostDevices; ++i) ASSERT_TRUE(WaitForPipe(si::DevicePipe(name_, i)));
    ASSERT_TRUE(WaitForPipe(si::ControlPipe(name_)));
  }

  static void TearDownTestSuite() {
    if (!host_) return;
    TerminateProcess(host_, 0);
    WaitForSingleObject(host_, 10000);
    CloseHandle(host_);
    host_ = nullptr;
  }

  void SetUp() override {
    if (!host_) GTEST_SKIP() << "no emulator host";
  }

  static std::string PathOf(int device) { return si::DevicePipe(name_, device); }

  static std::string name_;
  static HANDLE host_;
};
std::string StandInKeys::name_;
HANDLE StandInKeys::host_ = nullptr;

TEST_F(StandInKeys, TheStandInsAreWhatTheLibraryBound) {
  char path[MAX_PATH];
  ASSERT_EQ(FindPort(0, path), RC_OK);
  for (const char* dll : {"hid.dll", "setupapi.dll"}) {
    const HMODULE module = GetModuleHandleA(dll);
    ASSERT_NE(module, nullptr) << dll;
    EXPECT_NE(GetProcAddress(module, "QuorbelStandIn"), nullptr)
        << dll << " is not the stand-in: WINEDLLOVERRIDES must load it as native";
    // Loaded from the system directory, whatever else the search order holds.
    char loaded[MAX_PATH] = {};
    char system[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(module, loaded, MAX_PATH), 0u);
    ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
    EXPECT_EQ(_stricmp(loaded, (std::string(system) + "\\" + dll).c_str()), 0) << loaded;
  }
}

TEST_F(StandInKeys, FindPortCountsKeysInTheOrderOfTheWalk) {
  // Device 1 (vendor and product the wrong way round) is no key.
  const struct {
    int index;
    int result;
    std::string path;
  } cases[] = {
      {0, RC_OK, PathOf(0)}, {1, RC_OK, PathOf(2)}, {2, RC_NO_KEY, ""}, {-1, RC_NO_KEY, ""}};
  for (const auto& c : cases) {
    char path[MAX_PATH];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(FindPort(c.index, path), c.result) << c.index;
    EXPECT_EQ(std::string(path), c.path) << c.index;
  }
}

TEST_F(StandInKeys, IdentityOverEachKeyPath) {
  const struct {
    std::string keyPath;
    int version;
    const std::uint8_t* identity;
  } cases[] = {{"", si::kKey0Version, si::kKey0Identity},
               {PathOf(0), si::kKey0Version, si::kKey0Identity},
               {PathOf(2), si::kKey1Version, si::kKey1Identity}};
  for (const auto& c : cases) {
    int version = -1;
    EXPECT_EQ(NT_GetIDVersion(&version, c.keyPath.c_str()), RC_OK) << c.keyPath;
    EXPECT_EQ(version, c.version) << c.keyPath;
    int id1 = 0, id2 = 0;
    ASSERT_EQ(GetID(&id1, &id2, c.keyPath.c_str()), RC_OK) << c.keyPath;
    const std::uint8_t* b = c.identity;
    EXPECT_EQ(static_cast<std::uint32_t>(id1), std::uint32_t{b[0]} << 24 |
                                                   std::uint32_t{b[1]} << 16 |
                                                   std::uint32_t{b[2]} << 8 | b[3]);
    EXPECT_EQ(static_cast<std::uint32_t>(id2), std::uint32_t{b[4]} << 24 |
                                                   std::uint32_t{b[5]} << 16 |
                                                   std::uint32_t{b[6]} << 8 | b[7]);
  }
}

TEST_F(StandInKeys, MemoryWrittenIsReadBackAndAWrongPasswordIsRefused) {
  const std::string key1 = PathOf(2);
  unsigned char data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
  ASSERT_EQ(YWrite(data, 300, sizeof data, "FFFFFFFF", "FFFFFFFF", key1.c_str()), RC_OK);

  unsigned char back[40] = {};
  ASSERT_EQ(YRead(back, 300, sizeof back, "FFFFFFFF", "FFFFFFFF", key1.c_str()), RC_OK);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

  // The other key's memory is its own.
  unsigned char other[40] = {};
  ASSERT_EQ(YRead(other, 300, sizeof other, "FFFFFFFF", "FFFFFFFF", ""), RC_OK);
  EXPECT_NE(std::memcmp(other, data, sizeof data), 0);

  unsigned char refused[40];
  std::memset(refused, 0x5A, sizeof refused);
  EXPECT_EQ(YRead(refused, 300, sizeof refused, "12345678", "FFFFFFFF", key1.c_str()),
            RC_READ_REFUSED);
  EXPECT_EQ(refused[0], 0x5A);
  EXPECT_EQ(YWrite(data, 300, sizeof data, "FFFFFFFF", "00000000", key1.c_str()),
            RC_COMMAND_REFUSED);
}

// HidP_GetCaps answers HIDP_STATUS_SUCCESS or another non-zero status; only the first is one.
TEST_F(StandInKeys, FailingCapabilitiesFailTheExchange) {
  const std::string path = si::FailingCapsPipe(name_);
  int version = -1;
  EXPECT_EQ(NT_GetIDVersion(&version, path.c_str()), RC_SEND_FAILED);
  EXPECT_EQ(version, -1);
  int answer = -1;
  EXPECT_EQ(sRead(&answer, path.c_str()), RC_RECEIVE_FAILED);
  EXPECT_EQ(answer, -1);
  unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(YRead(data, 0, sizeof data, "FFFFFFFF", "FFFFFFFF", path.c_str()), RC_SEND_FAILED);
  EXPECT_EQ(data[0], 1);
  // The same key over a device whose capabilities can be read.
  EXPECT_EQ(NT_GetIDVersion(&version, PathOf(0).c_str()), RC_OK);
}

TEST_F(StandInKeys, APathThatNamesNoDeviceIsNoKey) {
  int version = -1;
  const std::string gone = "\\\\.\\pipe\\" + name_ + "-nothing";
  EXPECT_EQ(NT_GetIDVersion(&version, gone.c_str()), RC_NO_KEY);
  EXPECT_EQ(version, -1);
}

// Another process holds a named semaphore; a key operation waits for it only when it is the
// library's key semaphore.
TEST_F(StandInKeys, AnotherProcessHoldingTheKeySemaphoreHoldsTheCallBack) {
  const struct {
    const char* semaphore;
    bool waits;
  } cases[] = {{"hxvbrqa_lk", true}, {"ex_sim", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.semaphore);
    const std::string ready = Unique("ready"), release = Unique("release");
    HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE releaseEvent = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
    HANDLE holder =
        Start("semaphore_holder.exe", std::string(c.semaphore) + " " + ready + " " + release);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(WaitForSingleObject(readyEvent, 30000), WAIT_OBJECT_0);

    auto call = std::async(std::launch::async, [] {
      int version = -1;
      return NT_GetIDVersion(&version, "");
    });
    const auto status = call.wait_for(std::chrono::milliseconds(c.waits ? 1000 : 20000));
    EXPECT_EQ(status == std::future_status::timeout, c.waits);
    SetEvent(releaseEvent);
    EXPECT_EQ(call.get(), RC_OK);
    EXPECT_EQ(WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
    CloseHandle(holder);
    CloseHandle(readyEvent);
    CloseHandle(releaseEvent);
  }
}

// Another kind of object holding the key semaphore's name: the call fails with RC_LOCK_FAILED
// and reaches no key, instead of going on unexcluded.
TEST_F(StandInKeys, ANameHeldByAnotherObjectFailsTheCall) {
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "hxvbrqa_lk");
  ASSERT_NE(squatter, nullptr);
  int version = -1;
  EXPECT_EQ(NT_GetIDVersion(&version, ""), RC_LOCK_FAILED);
  EXPECT_EQ(version, -1);
  CloseHandle(squatter);
  EXPECT_EQ(NT_GetIDVersion(&version, ""), RC_OK);
}

// Without a device-setup walk (no host behind the stand-in), the registry's HID class key
// names the keys.
TEST_F(StandInKeys, RegistryFallbackWhenTheWalkCannotStart) {
  const char kClassKey[] =
      "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string tag = Unique("reg");
  const std::string subkeys[] = {"##?#hid#vid_3689&pid_3689#" + tag + "#lower",
                                 "##?#HID#Vid_4040&Pid_3689#" + tag + "#other"};
  HKEY classKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &classKey, nullptr),
            ERROR_SUCCESS);
  for (const std::string& subkey : subkeys) {
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExA(classKey, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
  }
  SetEnvironmentVariableA(si::kPipeNameVariable, Unique("no-host").c_str());

  std::vector<std::string> found;
  char path[MAX_PATH];
  for (int index = 0; index < 255 && FindPort(index, path) == RC_OK; ++index) found.push_back(path);

  SetEnvironmentVariableA(si::kPipeNameVariable, name_.c_str());
  for (const std::string& subkey : subkeys) RegDeleteKeyA(classKey, subkey.c_str());
  RegCloseKey(classKey);

  const std::string expected = "\\\\?\\" + subkeys[0].substr(4);
  EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end());
  for (const std::string& p : found) EXPECT_EQ(p.find(tag + "#other"), std::string::npos) << p;
}

}  // namespace
