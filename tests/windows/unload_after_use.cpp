// SPDX-License-Identifier: BSD-2-Clause
// An application that loads quorbel.dll at run time, uses its host SM2 (and with it libcrypto)
// and unloads it again before it exits. Exit code 0 when every step worked; a crash at exit
// shows code of the unloaded DLL still being called.
#include <windows.h>

#include <cstdio>

template <typename Function>
Function Bound(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

int main() {
  HMODULE library = LoadLibraryA("quorbel.dll");
  if (!library) return 1;
  auto iniSm2 = Bound<int (*)()>(library, "IniSM2");
  auto getRnd = Bound<int (*)()>(library, "GetRnd");
  auto releaseSm2 = Bound<void (*)()>(library, "ReleaseSM2");
  if (!iniSm2 || !getRnd || !releaseSm2) return 2;
  if (iniSm2() != 0) return 3;
  const int random = getRnd();
  if (random < 0 || random > 255) return 4;
  releaseSm2();
  if (!FreeLibrary(library)) return 5;
  std::puts("unloaded");
  return 0;
}
