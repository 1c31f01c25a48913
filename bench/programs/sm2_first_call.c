/* SPDX-License-Identifier: BSD-2-Clause */
/* The first SM2 call of a new process, as an application makes it: IniSM2 and then one
 * SM2Sign, SM2Verfiy or SM2GenKeyBySoft, timed inside the process and printed in nanoseconds.
 * With "warm" first, OpenSSL has initialised itself (its random generators) before the clock
 * starts, as in an application that used OpenSSL before.
 * The private key comes in the environment (QUORBEL_BENCH_KEY), not on the command line,
 * which other users can read.
 *   sm2_first_call [warm] sign | verify X Y SIGNATURE | genkey */
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "quorbel.h"

static long long Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && strcmp(argv[at], "warm") == 0) {
    if (RAND_status() != 1) return 2;
    ++at;
  }
  if (at >= argc) return 2;
  const char* what = argv[at];
  const char* key = getenv("QUORBEL_BENCH_KEY");
  char out[3][129];
  long long start = Now();
  int rc = IniSM2();
  if (rc == 0 && strcmp(what, "sign") == 0 && key != NULL)
    rc = SM2Sign("1234567812345678", "The quick brown fox jumps over t", NULL, out[0], key);
  else if (rc == 0 && strcmp(what, "verify") == 0 && at + 3 < argc)
    rc = SM2Verfiy("1234567812345678", "The quick brown fox jumps over t", argv[at + 1],
                   argv[at + 2], argv[at + 3]);
  else if (rc == 0 && strcmp(what, "genkey") == 0)
    rc = SM2GenKeyBySoft(out[0], out[1], out[2]);
  else if (rc == 0)
    rc = -1;
  long long end = Now();
  if (rc != 0) return 1;
  printf("%lld\n", end - start);
  return 0;
}
