/* SPDX-License-Identifier: BSD-2-Clause */
/* Lists the attached keys: the HID keys (FindPort) and the key disks (FindU), each with its
 * firmware version and identity. */
#include <quorbel.h>
#include <stdio.h>

static void Describe(const char* kind, const char* path) {
  int version = 0, id1 = 0, id2 = 0;
  int rc = NT_GetIDVersion(&version, path);
  if (rc == RC_OK) rc = GetID(&id1, &id2, path);
  if (rc == RC_OK) {
    printf("%-8s %s  version %d  id %08X%08X\n", kind, path, version, (unsigned)id1, (unsigned)id2);
  } else {
    printf("%-8s %s  (does not answer: result %d)\n", kind, path, rc);
  }
}

int main(void) {
  /* FindPort writes at most 260 bytes; FindU writes 7 and clears 8. */
  char path[260];
  int found = 0;
  for (int index = 0; FindPort(index, path) == RC_OK; ++index, ++found) Describe("hid", path);
  for (int index = 0; FindU(index, path) == RC_OK; ++index, ++found) Describe("key disk", path);
  if (found == 0) {
    printf("no key found\n");
    return 1;
  }
  return 0;
}
