// SPDX-License-Identifier: BSD-2-Clause
// The DLL's entry point. Loading does one thing of its own: the first load pins the DLL to the
// process, so that later unloads only count down. The statically linked runtime keeps
// process-wide state that an unload would lose or leak (the C++ exception pool, the thread
// library's TLS slot, libcrypto's tables and exit handler), and libcrypto pins the DLL anyway on
// first use; pinning at once makes one rule of it, whichever export is called first.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    // Taken within the loader lock that is held here; it loads nothing.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&DllMain), &self);
  }
  return TRUE;
}
