// SPDX-License-Identifier: BSD-2-Clause
// Holds a named semaphore of the library's kind for another process's test:
//
//   semaphore_holder.exe SEMAPHORE READY_EVENT RELEASE_EVENT
//
// takes SEMAPHORE (count 1), signals READY_EVENT, waits for RELEASE_EVENT (at most a minute,
// so that a failed test cannot leave it behind), then releases the semaphore and ends.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: semaphore_holder SEMAPHORE READY_EVENT RELEASE_EVENT\n");
    return 2;
  }
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, argv[1]);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, argv[3]);
  if (!semaphore || !ready || !release) return 1;
  if (WaitForSingleObject(semaphore, 60000) != WAIT_OBJECT_0) return 1;
  SetEvent(ready);
  WaitForSingleObject(release, 60000);
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);
  return 0;
}
