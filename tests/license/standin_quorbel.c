/* SPDX-License-Identifier: BSD-2-Clause */
/* A stand-in libquorbel.so.6, as someone defeating a dongle check would build it: every export
 * is libquorbel-emu's (its dependency), except the key's signing, which answers RC_OK with a
 * fixed signature: QUORBEL_STANDIN_SIGNATURE (128 hex digits, say one captured from an earlier
 * check) or, without it, a constant. */
#include <stdlib.h>
#include <string.h>

#include "quorbel.h"

static int FixedSignature(char* signature) {
  const char* chosen = getenv("QUORBEL_STANDIN_SIGNATURE");
  if (chosen && strlen(chosen) == 128) {
    memcpy(signature, chosen, 129);
  } else {
    memset(signature, 'A', 128);
    signature[128] = '\0';
  }
  return RC_OK;
}

QUORBEL_API int YtSign(const char* message, char* signature, const unsigned char* pin,
                       const char* keyPath) {
  (void)message;
  (void)pin;
  (void)keyPath;
  return FixedSignature(signature);
}

QUORBEL_API int YtSign_2(const char* message, char* signature, const unsigned char* pin,
                         const char* keyPath) {
  (void)message;
  (void)pin;
  (void)keyPath;
  return FixedSignature(signature);
}
