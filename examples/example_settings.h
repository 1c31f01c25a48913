/* SPDX-License-Identifier: BSD-2-Clause */
/* The examples take the key's passwords and PIN from the environment, never from the command
 * line (where every user of the machine could read them):
 *   QUORBEL_READ_PASSWORD, QUORBEL_WRITE_PASSWORD  two words of hex digits, "XXXXXXXX:XXXXXXXX"
 *   QUORBEL_PIN                                    the key's 16-character PIN
 *   QUORBEL_KEY                                    the key path (default "": the first HID key) */
#ifndef QUORBEL_EXAMPLE_SETTINGS_H
#define QUORBEL_EXAMPLE_SETTINGS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A password setting split into its two words (each up to 8 digits and a NUL). */
typedef struct {
  char word1[9];
  char word2[9];
} ExamplePassword;

static inline int ExampleReadPassword(const char* name, ExamplePassword* out) {
  const char* text = getenv(name);
  const char* colon = text ? strchr(text, ':') : NULL;
  if (colon == NULL || colon - text > 8 || strlen(colon + 1) > 8) {
    fprintf(stderr, "set %s to the key's password as XXXXXXXX:XXXXXXXX\n", name);
    return 0;
  }
  memset(out, 0, sizeof *out);
  memcpy(out->word1, text, (size_t)(colon - text));
  strcpy(out->word2, colon + 1);
  return 1;
}

/* The PIN travels as exactly 16 bytes. */
static inline int ExampleReadPin(unsigned char pin[16]) {
  const char* text = getenv("QUORBEL_PIN");
  if (text == NULL || strlen(text) != 16) {
    fprintf(stderr, "set QUORBEL_PIN to the key's 16-character PIN\n");
    return 0;
  }
  memcpy(pin, text, 16);
  return 1;
}

static inline const char* ExampleKeyPath(void) {
  const char* path = getenv("QUORBEL_KEY");
  return path ? path : "";
}

#endif
