/* SPDX-License-Identifier: BSD-2-Clause */
/* An application of the library, written in C and linked against libquorbel.so as any
 * application is. The daemon tests run it against libquorbel-emu to see the library's
 * exports reach the emulator daemon from a process of its own.
 *
 *   emu_client identity [KEYPATH]   GetID            -> "<rc> <id1 hex> <id2 hex>"
 *   emu_client chipid               GetChipID        -> "<rc> <chip id>"
 *   emu_client write ADDRESS TEXT   YWrite of TEXT   -> "<rc>"
 *   emu_client read ADDRESS LENGTH  YRead            -> "<rc> <hex>"
 *   emu_client load COUNT SEED      COUNT mixed key operations, each checked; "<rc> <done>"
 *                                   where rc is the first failure's code (0 when none)
 *
 * Memory calls use the factory passwords. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorbel.h"

static const char kPassword[] = "FFFFFFFF";

static void PrintHex(const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) printf("%02X", bytes[i]);
}

/* One of several operations that hold the key lock for all their work, its result checked
 * against what the factory key answers. Returns its code, or -1000 for a wrong answer. */
static int MixedOperation(unsigned step) {
  int rc, a = 0, b = 0;
  unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8], expected[8];
  static const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                         0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  char chip[33];
  switch (step % 5) {
    case 0:
      rc = GetID(&a, &b, "");
      return rc ? rc : ((unsigned)a == 0x5152424Cu && b == 1 ? 0 : -1000);
    case 1:
      rc = NT_GetIDVersion(&a, "");
      return rc ? rc : (a == 0x23 ? 0 : -1000);
    case 2:
      rc = GetChipID(chip, "");
      return rc ? rc : (strlen(chip) == 32 ? 0 : -1000);
    case 3:
      /* Every process loads the same key, so any interleaving gives the same block. */
      rc = SetCal_2("0123456789ABCDEFFEDCBA9876543210", "");
      if (rc) return rc;
      rc = Cal(block, out, "");
      if (rc) return rc;
      memcpy(expected, block, 8);
      EncBySoft(expected, kKey);
      return memcmp(out, expected, 8) == 0 ? 0 : -1000;
    default:
      return sWriteEx((int)step, &a, "");
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (strcmp(mode, "identity") == 0) {
    int id1 = 0, id2 = 0;
    int rc = GetID(&id1, &id2, argc > 2 ? argv[2] : "");
    printf("%d %08X %08X\n", rc, (unsigned)id1, (unsigned)id2);
    return 0;
  }
  if (strcmp(mode, "chipid") == 0) {
    char chip[33];
    int rc = GetChipID(chip, "");
    printf("%d %s\n", rc, chip);
    return 0;
  }
  if (strcmp(mode, "write") == 0 && argc == 4) {
    int rc = YWrite((const unsigned char*)argv[3], (short)atoi(argv[2]), (short)strlen(argv[3]),
                    kPassword, kPassword, "");
    printf("%d\n", rc);
    return 0;
  }
  if (strcmp(mode, "read") == 0 && argc == 4) {
    unsigned char data[2048] = {0};
    int length = atoi(argv[3]);
    if (length < 0 || length > (int)sizeof data) return 2;
    int rc = YRead(data, (short)atoi(argv[2]), (short)length, kPassword, kPassword, "");
    printf("%d ", rc);
    PrintHex(data, length);
    printf("\n");
    return 0;
  }
  if (strcmp(mode, "load") == 0 && argc == 4) {
    int count = atoi(argv[2]);
    unsigned seed = (unsigned)atoi(argv[3]);
    int done = 0, rc = 0;
    for (; done < count; ++done) {
      rc = MixedOperation(seed + (unsigned)done * 7u);
      if (rc) break;
    }
    printf("%d %d\n", rc, done);
    return 0;
  }
  return 2;
}
