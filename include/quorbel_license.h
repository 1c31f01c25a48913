/* SPDX-License-Identifier: BSD-2-Clause */
/* libquorbel-license: a vendor's software runs only where the vendor's key is plugged in.
 *
 * A licence record, signed by the vendor's SM2 key, lives in the key's memory (behind the
 * read password the application carries, written with a write password only the vendor
 * holds). It names the key (identity, chip identity) and the public half of an SM2 pair the
 * key made for itself and never hands out again. A check reads the record, verifies the
 * vendor's signature, and has the key sign a fresh random challenge, verified against the
 * record's public key; neither verification trusts libquorbel (a stand-in library could answer
 * anything): both run on OpenSSL inside this library. Resources sealed to the key open only
 * with the key's help.
 *
 * The kit loads libquorbel at run time: quorbel_license_open(&l, NULL) loads
 * "libquorbel.so.<major>" as the system finds it (LD_LIBRARY_PATH=<libdir>/quorbel-emu reaches
 * the emulator), or the file named. Every call returns a reason: QL_OK (0) or one of the
 * positive QL_ values below. docs/licensing.md is the guide.
 *
 * A context is used from one thread at a time. Secrets it is given (PIN, read password, the
 * vendor's private key) are held in memory that is locked where the system allows it, kept out
 * of core dumps and cleared when replaced or closed.
 */
#ifndef QUORBEL_LICENSE_H
#define QUORBEL_LICENSE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUORBEL_LICENSE_API
#else
#define QUORBEL_LICENSE_API __attribute__((visibility("default")))
#endif

/* X(name, value, text): every reason a call gives, with the sentence a person reads. */
#define QUORBEL_LICENSE_REASONS(X)                                                              \
  X(QL_OK, 0, "the licence holds")                                                              \
  X(QL_BAD_ARGUMENT, 1, "an argument is missing or malformed")                                  \
  X(QL_NO_LIBRARY, 2, "libquorbel cannot be loaded, or lacks an export the kit needs")          \
  X(QL_NO_KEY, 3, "no key answers: is the licensed key plugged in?")                            \
  X(QL_KEY_FAILED, 4, "the key refused or failed a command")                                    \
  X(QL_READ_REFUSED, 5, "the key refused the read password")                                    \
  X(QL_NO_RECORD, 6, "the key holds no licence record")                                         \
  X(QL_RECORD_MALFORMED, 7, "the licence record is malformed")                                  \
  X(QL_RECORD_SIGNATURE, 8, "the licence record is not signed by this vendor's key")            \
  X(QL_OTHER_PRODUCT, 9, "the licence is for another product")                                  \
  X(QL_OTHER_KEY, 10, "the licence record names another key's identity")                        \
  X(QL_OTHER_PAIR, 11, "the key's SM2 pair is not the one the licence names")                   \
  X(QL_ANSWER_INVALID, 12,                                                                      \
    "the key's answer to the challenge does not verify: this is not the licensed key")          \
  X(QL_PIN_REFUSED, 13, "the key refused the PIN")                                              \
  X(QL_EXPIRED, 14, "the licence has expired")                                                  \
  X(QL_CLOCK_BACK, 15, "the host clock is behind a time already seen: was it set back?")        \
  X(QL_FEATURE_MISSING, 16, "the licence does not grant a feature asked for")                   \
  X(QL_REVOKED, 17, "the licence has been revoked")                                             \
  X(QL_STATE_UNUSABLE, 18, "the file of the last time seen cannot be read or written safely")   \
  X(QL_NOT_CHECKED, 19, "no licence check has passed in this context")                          \
  X(QL_SEAL_MALFORMED, 20, "the sealed resource is malformed")                                  \
  X(QL_SEAL_OTHER_KEY, 21, "the sealed resource is for another key or product")                 \
  X(QL_SEAL_DAMAGED, 22, "the sealed resource fails its authentication")                        \
  X(QL_ALREADY_LICENSED, 23,                                                                    \
    "the key already holds a licence or is not blank: provision it again only with force")      \
  X(QL_BUFFER_SMALL, 24, "the output buffer is too small")                                      \
  X(QL_NO_MEMORY, 25, "memory cannot be had")                                                   \
  X(QL_VENDOR_KEY, 26, "the vendor key file cannot be read, is not one, or others may read it") \
  X(QL_FILE, 27, "a file cannot be created or written")                                         \
  X(QL_WRITE_REFUSED, 28, "the key refused the write password")

#define QUORBEL_LICENSE_ENUMERATOR_(name, value, text) name = (value),
enum QuorbelLicenseReason { QUORBEL_LICENSE_REASONS(QUORBEL_LICENSE_ENUMERATOR_) };
#undef QUORBEL_LICENSE_ENUMERATOR_

#ifdef __cplusplus
extern "C" {
#endif

/* "QL_EXPIRED" and its sentence; "QL_UNKNOWN" and "" for a value not in the table. */
QUORBEL_LICENSE_API const char* quorbel_license_reason_name(int reason);
QUORBEL_LICENSE_API const char* quorbel_license_reason_text(int reason);

/* The record's largest size, and the size of a sealed resource's framing. */
#define QUORBEL_LICENSE_RECORD_MAX 640
#define QUORBEL_LICENSE_MAX_LIMITS 16
#define QUORBEL_LICENSE_NAME_MAX 64

typedef struct QuorbelLicense QuorbelLicense;

/* What a licence grants, as a record carries it (times in seconds since 1970, UTC). */
typedef struct QuorbelLicenseTerms {
  uint32_t product;
  uint64_t serial;
  int64_t issued;    /* when it was signed; the host clock is never believed earlier */
  int64_t expires;   /* 0: never */
  uint64_t features; /* bit i: feature i */
  uint32_t limitCount;
  struct {
    uint16_t id;
    uint32_t value;
  } limits[QUORBEL_LICENSE_MAX_LIMITS];
  char name[QUORBEL_LICENSE_NAME_MAX + 1]; /* the product's name, UTF-8 */
} QuorbelLicenseTerms;

/* A verified record: the terms and the key it is bound to. */
typedef struct QuorbelLicenseInfo {
  QuorbelLicenseTerms terms;
  char keyId[17];   /* 16 hex digits, as GetID's two words */
  char chipId[33];  /* 32 hex digits */
  char publicX[65]; /* the key's own SM2 public key */
  char publicY[65];
  int productSealing; /* the record carries the product's data key, wrapped to the key */
} QuorbelLicenseInfo;

/* Opens a context over the library file `library` (NULL: "libquorbel.so.<major>" as the system
 * finds it). QL_NO_LIBRARY, QL_NO_MEMORY. */
QUORBEL_LICENSE_API int quorbel_license_open(QuorbelLicense** out, const char* library);
/* Clears every secret and frees the context; a null context does nothing. */
QUORBEL_LICENSE_API void quorbel_license_close(QuorbelLicense* license);

/* ---- what the application carries ---------------------------------------------------- */
/* The vendor's public key, 64 hex digits each (the file `quorbel license vendor-key` writes
 * beside the private one holds them). */
QUORBEL_LICENSE_API int quorbel_license_set_vendor_key(QuorbelLicense* license, const char* x,
                                                       const char* y);
/* As above, from that public key file ("x <64 digits>" and "y <64 digits>" lines). */
QUORBEL_LICENSE_API int quorbel_license_load_vendor_public(QuorbelLicense* license,
                                                           const char* path);
QUORBEL_LICENSE_API int quorbel_license_set_product(QuorbelLicense* license, uint32_t product);
/* The key's read password (two texts of up to 8 hex digits, as YRead takes) and its PIN. */
QUORBEL_LICENSE_API int quorbel_license_set_read_password(QuorbelLicense* license,
                                                          const char* password1,
                                                          const char* password2);
QUORBEL_LICENSE_API int quorbel_license_set_pin(QuorbelLicense* license, const unsigned char* pin,
                                                size_t length);
/* The key path as quorbel.h takes it ("" or NULL: the first HID key). */
QUORBEL_LICENSE_API int quorbel_license_set_key(QuorbelLicense* license, const char* keyPath);
/* A licence serial the vendor has revoked; the check refuses it (QL_REVOKED). */
QUORBEL_LICENSE_API int quorbel_license_revoke(QuorbelLicense* license, uint64_t serial);
/* The folder of the file of the last time seen (made 0700 when missing); NULL: the default,
 * $XDG_STATE_HOME/quorbel-license or ~/.local/state/quorbel-license. */
QUORBEL_LICENSE_API int quorbel_license_set_state_dir(QuorbelLicense* license, const char* dir);
/* The clock the check believes (NULL: the host's). For tests and for "as of" checks. */
QUORBEL_LICENSE_API int quorbel_license_set_clock(QuorbelLicense* license,
                                                  int64_t (*now)(void* arg), void* arg);

/* A renewal the vendor signed for this key (quorbel_license_renew), given as a file beside the
 * application: the check takes its terms in place of the key's record when it verifies, is
 * bound to the same key (identity, chip identity, public key, product, serial) and was issued
 * later; an older one is passed over. One that does not verify or names another key fails the
 * check (QL_RECORD_SIGNATURE, QL_OTHER_KEY). NULL forgets it. */
QUORBEL_LICENSE_API int quorbel_license_set_update(QuorbelLicense* license,
                                                   const unsigned char* record, size_t length);

/* ---- the check ------------------------------------------------------------------------- */
/* The whole check: reads and verifies the record, matches it to the key in hand, has the key
 * answer a fresh challenge, checks expiry against the clock and the last time seen, and the
 * features asked for (every bit of `features` must be granted). On QL_OK the record is
 * remembered for quorbel_license_present, quorbel_license_info and quorbel_license_unseal;
 * any other reason forgets it. */
QUORBEL_LICENSE_API int quorbel_license_check(QuorbelLicense* license, uint64_t features);
/* The cheap repeated check after a passing one: one fresh challenge, answered by the key the
 * record names. A key removed or replaced fails it (and forgets the record). */
QUORBEL_LICENSE_API int quorbel_license_present(QuorbelLicense* license);
/* The record of the last passing check. QL_NOT_CHECKED. */
QUORBEL_LICENSE_API int quorbel_license_info(QuorbelLicense* license, QuorbelLicenseInfo* info);
/* Opens a sealed resource of `length` bytes with the key's help, after a passing check:
 * writes the plaintext into out (at most `capacity` bytes; *outLength gets its length).
 * QL_SEAL_MALFORMED, QL_SEAL_OTHER_KEY, QL_SEAL_DAMAGED, QL_PIN_REFUSED, QL_NO_KEY,
 * QL_BUFFER_SMALL, QL_NOT_CHECKED. On failure nothing is left in out: the bytes of a resource
 * that fails its authentication are cleared. */
QUORBEL_LICENSE_API int quorbel_license_unseal(QuorbelLicense* license, const unsigned char* sealed,
                                               size_t length, unsigned char* out, size_t capacity,
                                               size_t* outLength);
/* The last check's challenge signature (128 hex digits, 129 bytes), for support staff. */
QUORBEL_LICENSE_API int quorbel_license_last_answer(QuorbelLicense* license, char* signature);

/* ---- the vendor's side ----------------------------------------------------------------- */
/* Makes a vendor key: the private file (created 0600, never over an existing file or through a
 * link) holds the SM2 private key and the product's data key; the public file (0644) the public
 * key the application carries. QL_FILE, QL_BAD_ARGUMENT. */
QUORBEL_LICENSE_API int quorbel_license_vendor_keygen(const char* privatePath,
                                                      const char* publicPath);
/* Loads the private vendor key file (refused when others may read it or it is a link) and sets
 * the vendor's public key from it. QL_VENDOR_KEY. */
QUORBEL_LICENSE_API int quorbel_license_load_vendor_key(QuorbelLicense* license, const char* path);

/* Provisions a key: refuses one that holds a licence or whose read password is not
 * `currentRead` (QL_ALREADY_LICENSED) unless `force`; then sets the PIN (currentPin to newPin,
 * 16 bytes each), has the key make its SM2 pair (the private half it hands out is cleared at
 * once), signs the record for the terms (with the product's data key wrapped to the key when
 * `productSealing`), writes it at address 0 with currentWrite and sets the read and write
 * passwords. Passwords are "p1:p2" texts. Needs the vendor key loaded. The record is copied to
 * record (QUORBEL_LICENSE_RECORD_MAX bytes) and its length to *recordLength. */
QUORBEL_LICENSE_API int quorbel_license_provision(
    QuorbelLicense* license, const QuorbelLicenseTerms* terms, int productSealing,
    const char* currentRead, const char* currentWrite, const char* newRead, const char* newWrite,
    const unsigned char* currentPin, const unsigned char* newPin, int force, unsigned char* record,
    size_t* recordLength);

/* A renewal of `record` (as provisioning gave it, verified here): the same key binding, product
 * and serial, with the new terms' issue time, expiry, features, limits and name. Needs the vendor
 * key loaded; the renewal goes to `out` (QUORBEL_LICENSE_RECORD_MAX bytes). */
QUORBEL_LICENSE_API int quorbel_license_renew(QuorbelLicense* license, const unsigned char* record,
                                              size_t recordLength, const QuorbelLicenseTerms* terms,
                                              unsigned char* out, size_t* outLength);

/* Reads the record bytes from the key (read password as set), without verifying them. */
QUORBEL_LICENSE_API int quorbel_license_read_record(QuorbelLicense* license, unsigned char* record,
                                                    size_t capacity, size_t* recordLength);
/* Verifies record bytes against the vendor's public key and parses them into info. */
QUORBEL_LICENSE_API int quorbel_license_verify_record(QuorbelLicense* license,
                                                      const unsigned char* record, size_t length,
                                                      QuorbelLicenseInfo* info);

/* Seals `length` bytes. With a record (of one key, as provisioning gave it): for that key
 * alone. Without (record NULL): for every key of the vendor key's product that was provisioned
 * with product sealing; needs the vendor key loaded. The output is length +
 * quorbel_license_sealed_overhead(record != NULL) bytes. */
QUORBEL_LICENSE_API size_t quorbel_license_sealed_overhead(int forOneKey);
QUORBEL_LICENSE_API int quorbel_license_seal(QuorbelLicense* license, const unsigned char* record,
                                             size_t recordLength, const unsigned char* plain,
                                             size_t length, unsigned char* out, size_t capacity,
                                             size_t* outLength);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORBEL_LICENSE_H */
