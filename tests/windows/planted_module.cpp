// SPDX-License-Identifier: BSD-2-Clause
// What an attacker would plant for libcrypto to load: a module that, once loaded into a process,
// leaves a mark beside itself (<this DLL's path>.loaded). The suite names it in a planted
// OpenSSL configuration and checks that no mark appears.
#include <windows.h>

#include <string>

namespace {

void Mark(HMODULE self) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::string mark = std::string(path) + ".loaded";
  const HANDLE file = CreateFileA(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Mark(self);
  return TRUE;
}

// The entry points libcrypto looks up in a provider and in an engine; they refuse.
extern "C" __declspec(dllexport) int OSSL_provider_init(const void*, const void*, const void**,
                                                        void**) {
  return 0;
}
extern "C" __declspec(dllexport) int bind_engine(void*, const char*, const void*) {
  return 0;
}
extern "C" __declspec(dllexport) unsigned long v_check(unsigned long) {
  return 0;
}
