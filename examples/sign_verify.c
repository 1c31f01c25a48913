/* SPDX-License-Identifier: BSD-2-Clause */
/* Signs a message with the key's SM2 key pair and verifies the signature on the key and on the
 * host; then signs on the host with a fresh software key pair and verifies that.
 * Usage: sign_verify [--generate] [MESSAGE]
 * --generate makes the key generate a new key pair (replacing the one it holds) when it holds
 * none. The PIN comes from QUORBEL_PIN (example_settings.h). */
#include <quorbel.h>
#include <stdio.h>
#include <string.h>

#include "example_settings.h"

/* The signer ID the key uses for Z. */
static const char kSignerId[] = "1234567812345678";

static int Check(const char* step, int rc) {
  if (rc != RC_OK) fprintf(stderr, "%s failed: result %d\n", step, rc);
  return rc == RC_OK;
}

static int OnTheKey(const char* message, int generate) {
  unsigned char pin[16], userBlock[80];
  char x[65], y[65], signature[129];
  if (!ExampleReadPin(pin)) return 0;
  const char* key = ExampleKeyPath();
  int rc = Get_SM2_PubKey(x, y, userBlock, key);
  if (rc == RC_STATUS_MARK && generate) {
    char privateKey[65];
    rc = YT_GenKeyPair(privateKey, x, y, key);
    /* The key hands the private key out once; this example has no use for it. */
    memset(privateKey, 0, sizeof privateKey);
  } else if (rc == RC_STATUS_MARK) {
    fprintf(stderr, "the key holds no key pair: run with --generate to have it make one\n");
    return 0;
  }
  if (!Check("reading the key's public key", rc)) return 0;
  if (!Check("YtSign", YtSign(message, signature, pin, key))) return 0;
  int verdict = 0;
  if (!Check("YtVerfiy", YtVerfiy(kSignerId, message, x, y, signature, &verdict, key))) return 0;
  int host = SM2Verfiy(kSignerId, message, x, y, signature);
  printf("key signature %.16s...: key says %s, host says %s\n", signature,
         verdict == 1 ? "valid" : "NOT valid", host == RC_OK ? "valid" : "NOT valid");
  return verdict == 1 && host == RC_OK;
}

static int OnTheHost(const char* message) {
  char d[65], x[65], y[65], signature[129];
  if (!Check("SM2GenKeyBySoft", SM2GenKeyBySoft(d, x, y)) ||
      !Check("SM2Sign", SM2Sign(kSignerId, message, NULL, signature, d))) {
    return 0;
  }
  memset(d, 0, sizeof d);
  int good = SM2Verfiy(kSignerId, message, x, y, signature);
  int forged = SM2Verfiy(kSignerId, "another message", x, y, signature);
  printf("host signature %.16s...: %s; over another message: %s\n", signature,
         good == RC_OK ? "valid" : "NOT valid", forged == RC_OK ? "valid" : "not valid");
  return good == RC_OK && forged == RC_SM2_VERIFY;
}

int main(int argc, char** argv) {
  int generate = 0, arg = 1;
  if (argc > arg && strcmp(argv[arg], "--generate") == 0) {
    generate = 1;
    ++arg;
  }
  const char* message = argc > arg ? argv[arg] : "message signed by Quorbel";

  if (!Check("IniSM2", IniSM2())) return 1;
  int ok = OnTheKey(message, generate) && OnTheHost(message);
  ReleaseSM2();
  return ok ? 0 : 1;
}
