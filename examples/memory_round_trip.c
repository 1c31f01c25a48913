/* SPDX-License-Identifier: BSD-2-Clause */
/* Writes a text into the key's memory, reads it back and compares, then puts back what the
 * memory held before. Usage: memory_round_trip [ADDRESS]   (passwords: example_settings.h) */
#include <quorbel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_settings.h"

/* Hands `rc` back unchanged, so a call can be reported and tested inside one condition. */
static int Report(const char* step, int rc) {
  if (rc != RC_OK) fprintf(stderr, "%s failed: result %d\n", step, rc);
  return rc;
}

int main(int argc, char** argv) {
  static const char kText[] = "Quorbel memory round trip";
  /* Without the NUL the text is 25 bytes, so 2007 is the highest address accepted below (2007 + 25
     = 2032) and 2008 is refused. */
  const short length = (short)(sizeof kText - 1);
  ExamplePassword readPassword, writePassword;
  if (!ExampleReadPassword("QUORBEL_READ_PASSWORD", &readPassword) ||
      !ExampleReadPassword("QUORBEL_WRITE_PASSWORD", &writePassword)) {
    return 2;
  }
  const char* key = ExampleKeyPath();
  const long address = argc > 1 ? strtol(argv[1], NULL, 0) : 0;
  if (address < 0 || address + length > 2032) {
    fprintf(stderr, "the address must leave %d bytes before 2032\n", length);
    return 2;
  }

  unsigned char saved[sizeof kText], back[sizeof kText];
  /* The old bytes must be in `saved` before anything is written. `||` stops at the first failure,
     so a refused read leaves the memory untouched. */
  if (Report("YRead", YRead(saved, (short)address, length, readPassword.word1, readPassword.word2,
                            key)) != RC_OK ||
      Report("YWriteString", YWriteString(kText, (short)address, writePassword.word1,
                                          writePassword.word2, key)) != RC_OK) {
    return 1;
  }
  /* A failure here is only kept in `rc` and reported after the restoring write; returning at once
     would leave the test text in the key. */
  int rc = YRead(back, (short)address, length, readPassword.word1, readPassword.word2, key);
  int same = rc == RC_OK && memcmp(back, kText, (size_t)length) == 0;
  int restored =
      YWrite(saved, (short)address, length, writePassword.word1, writePassword.word2, key);
  if (Report("YRead", rc) != RC_OK || Report("YWrite (restoring)", restored) != RC_OK) return 1;
  printf("wrote and read back %d bytes at %ld: %s\n", length, address, same ? "same" : "DIFFERENT");
  return same ? 0 : 1;
}
