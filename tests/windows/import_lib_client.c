/* SPDX-License-Identifier: BSD-2-Clause */
/* A C application of quorbel.dll, linked against the MSVC import library quorbel.lib: the
 * header's dllimport declarations bind through it. Exit code 0 when the calls answer. */
#include <stdio.h>
#include <string.h>

#include "quorbel.h"

int main(void) {
  const unsigned char bytes[2] = {0xAB, 0x01};
  char text[5] = {0};
  char path[8];
  if (IsF() != 1) return 1;
  if (strcmp(ByteArrayToHexString(bytes, text, 2), "AB01") != 0) return 2;
  if (GetLen("abc") != 4) return 3;
  /* No key disk in the prefix. */
  if (FindU(0, path) != RC_NO_KEY || path[0] != '\0') return 4;
  puts("bound");
  return 0;
}
