// SPDX-License-Identifier: BSD-2-Clause
// Loads quorbel.dll, calls it and unloads it again, many times, from one thread or several, and
// compares the process's heap before and after:
//
//   load_cycles.exe CYCLES THREADS CALLS     CALLS: host (hash, Z, e, drive walk) or sm2 (the
//                                            same and a host SM2 key, signature and check)
//
// Prints the figures; exit code 0 when every call answered and the heap kept its size, 1 when a
// call failed, 2 when the heap grew. A process that dies on the way (a runtime out of TLS slots
// ends with code 3) shows as any other code.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Heap bytes a whole run may gain: what the system keeps of ended threads and loader
// bookkeeping, far below one cycle's loss of a runtime pool (74,752 bytes).
constexpr long long kTolerance = 16 * 1024;

template <typename Function>
Function Bound(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Bytes in use in all of the process's heaps.
long long HeapInUse() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count > heaps.size()) {
    heaps.resize(count + 16);
    count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  }
  long long total = 0;
  for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

std::string g_dllPath;
bool g_sm2 = false;
// The host SM2 functions share process-wide state: one thread at a time uses them.
CRITICAL_SECTION g_sm2Lock;
std::atomic<int> g_failures{0};

bool Cycle() {
  HMODULE library = LoadLibraryA(g_dllPath.c_str());
  if (!library) return false;
  bool ok = true;
  auto hash = Bound<void (*)(const char*, unsigned char*)>(library, "GetHashMsgValue");
  auto getZ =
      Bound<void (*)(const char*, const char*, const char*, unsigned char*)>(library, "GetZ");
  auto getE =
      Bound<void (*)(const unsigned char*, const unsigned char*, unsigned char*)>(library, "GetE");
  auto findU = Bound<int (*)(int, char*)>(library, "FindU");
  if (!hash || !getZ || !getE || !findU) {
    ok = false;
  } else {
    unsigned char digest[32] = {}, z[32] = {}, e[32] = {};
    hash("abc", digest);
    // SM3("abc"), GB/T 32905's first example.
    ok = ok && digest[0] == 0x66 && digest[31] == 0xE0;
    const char x[] = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
    const char y[] = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
    getZ("1234567812345678", x, y, z);
    getE(z, digest, e);
    char path[8];
    ok = ok && findU(0, path) == -92;
  }
  if (ok && g_sm2) {
    auto iniSm2 = Bound<int (*)()>(library, "IniSM2");
    auto releaseSm2 = Bound<void (*)()>(library, "ReleaseSM2");
    auto genKey = Bound<int (*)(char*, char*, char*)>(library, "SM2GenKeyBySoft");
    auto sign = Bound<int (*)(const char*, const char*, const char*, char*, const char*)>(
        library, "SM2Sign");
    auto verify = Bound<int (*)(const char*, const char*, const char*, const char*, const char*)>(
        library, "SM2Verfiy");
    if (!iniSm2 || !releaseSm2 || !genKey || !sign || !verify) {
      ok = false;
    } else {
      EnterCriticalSection(&g_sm2Lock);
      char privateKey[65] = {}, px[65] = {}, py[65] = {}, signature[129] = {};
      ok = iniSm2() == 0 && genKey(privateKey, px, py) == 0 &&
           sign("1234567812345678", "message", "", signature, privateKey) == 0 &&
           verify("1234567812345678", "message", px, py, signature) == 0;
      releaseSm2();
      LeaveCriticalSection(&g_sm2Lock);
    }
  }
  return FreeLibrary(library) && ok;
}

void Run(int cycles, int threads) {
  std::vector<std::thread> workers;
  const int share = cycles / threads;
  for (int t = 0; t < threads; ++t) {
    const int mine = t == threads - 1 ? cycles - share * (threads - 1) : share;
    workers.emplace_back([mine] {
      for (int i = 0; i < mine; ++i) {
        if (!Cycle()) ++g_failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "host") != 0 && std::strcmp(argv[3], "sm2") != 0)) {
    std::fprintf(stderr, "usage: load_cycles CYCLES THREADS host|sm2\n");
    return 64;
  }
  const int cycles = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  if (cycles < 1 || threads < 1 || threads > 64) return 64;
  g_sm2 = std::strcmp(argv[3], "sm2") == 0;
  InitializeCriticalSection(&g_sm2Lock);
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  g_dllPath = self;
  g_dllPath = g_dllPath.substr(0, g_dllPath.find_last_of("\\/")) + "\\quorbel.dll";

  const long long start = HeapInUse();
  // The first cycles make what a process keeps once (the runtime's pools, libcrypto's
  // tables); every later one must leave the heap as it found it.
  Run(threads * 4, threads);
  const long long warm = HeapInUse();
  const ULONGLONG begun = GetTickCount64();
  Run(cycles, threads);
  const ULONGLONG took = GetTickCount64() - begun;
  const long long end = HeapInUse();
  std::printf(
      "%d cycles (%s) on %d thread(s) in %llu ms: heap %lld bytes before the first load, "
      "%lld after %d warm-up cycles, %lld after the run (%+lld)\n",
      cycles, argv[3], threads, took, start, warm, threads * 4, end, end - warm);
  if (g_failures != 0) {
    std::printf("%d cycle(s) failed\n", g_failures.load());
    return 1;
  }
  return end - warm > kTolerance ? 2 : 0;
}
