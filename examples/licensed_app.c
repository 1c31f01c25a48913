/* SPDX-License-Identifier: BSD-2-Clause */
/* An application protected by libquorbel-license: it runs only where its key is plugged in,
 * and its resource (a sealed file) opens only with that key's help.
 *
 *   licensed_app VENDOR_PUBLIC PRODUCT SEALED [STATE_DIR] [--wait]
 *
 * A real application carries the vendor's public key and its product number in its code; here
 * they are arguments, so that the example runs with any vendor key. The read password and PIN
 * come from the environment (example_settings.h). With --wait it waits for a line on standard
 * input after opening the resource, then checks once more that the key is still there, as an
 * application that must stop when its key goes does now and then. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_settings.h"
#include "quorbel_license.h"

/* The product's feature this program needs: bit 1 of the licence's features. */
#define NEEDED_FEATURES ((uint64_t)1 << 1)

static int Report(const char* step, int reason) {
  printf("%s: %s\n", step, quorbel_license_reason_name(reason));
  if (reason != QL_OK) fprintf(stderr, "%s: %s\n", step, quorbel_license_reason_text(reason));
  fflush(stdout);
  return reason == QL_OK;
}

static unsigned char* ReadAll(const char* path, size_t* length) {
  FILE* in = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long size = -1;
  if (in && fseek(in, 0, SEEK_END) == 0) size = ftell(in);
  if (size >= 0 && size <= (1L << 20) && fseek(in, 0, SEEK_SET) == 0 &&
      (bytes = malloc((size_t)size + 1)) != NULL &&
      fread(bytes, 1, (size_t)size, in) == (size_t)size) {
    *length = (size_t)size;
  } else {
    free(bytes);
    bytes = NULL;
  }
  if (in) fclose(in);
  return bytes;
}

int main(int argc, char** argv) {
  int wait = argc > 1 && strcmp(argv[argc - 1], "--wait") == 0;
  if (wait) --argc;
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: licensed_app VENDOR_PUBLIC PRODUCT SEALED [STATE_DIR] [--wait]\n");
    return 2;
  }
  ExamplePassword password;
  unsigned char pin[16];
  if (!ExampleReadPassword("QUORBEL_READ_PASSWORD", &password) || !ExampleReadPin(pin)) return 2;

  QuorbelLicense* license = NULL;
  if (!Report("open", quorbel_license_open(&license, NULL))) return 1;
  int ok = Report("vendor key", quorbel_license_load_vendor_public(license, argv[1]));
  quorbel_license_set_product(license, (uint32_t)strtoul(argv[2], NULL, 10));
  quorbel_license_set_read_password(license, password.word1, password.word2);
  quorbel_license_set_pin(license, pin, sizeof pin);
  memset(&password, 0, sizeof password);
  memset(pin, 0, sizeof pin);
  quorbel_license_set_key(license, ExampleKeyPath());
  if (argc == 5) quorbel_license_set_state_dir(license, argv[4]);

  ok = ok && Report("check", quorbel_license_check(license, NEEDED_FEATURES));
  size_t sealedLength = 0;
  unsigned char* sealed = ok ? ReadAll(argv[3], &sealedLength) : NULL;
  if (ok && !sealed) {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    ok = 0;
  }
  unsigned char* resource = sealed ? malloc(sealedLength + 1) : NULL;
  size_t length = 0;
  if (ok && resource) {
    ok = Report("unseal", quorbel_license_unseal(license, sealed, sealedLength, resource,
                                                 sealedLength, &length));
    if (ok) {
      resource[length] = '\0';
      printf("resource: %s\n", (const char*)resource);
      fflush(stdout);
    }
  }
  if (ok && wait) {
    char line[16];
    if (!fgets(line, sizeof line, stdin)) line[0] = '\0';
    ok = Report("present", quorbel_license_present(license));
  }
  if (resource) memset(resource, 0, sealedLength + 1);
  free(resource);
  free(sealed);
  quorbel_license_close(license);
  return ok ? 0 : 1;
}
