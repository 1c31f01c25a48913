/* Quorbel: applications' access to the USB security key.
 *
 * Conventions for every export below:
 *  - Exports that reach a key take the key path last: "" names the first HID key found,
 *    a path written by FindPort a HID key, and a path like "\\\\.\\E:" (written by FindU) a
 *    key disk.
 *  - Outputs go into buffers the caller sizes; each declaration states the size it needs.
 *  - The result is 0 or a negative RC_ code (quorbel_result_codes.h), unless stated.
 *  - Key operations of all processes are serialised by the system-wide lock "hxvbrqa_lk";
 *    SM2_EncString and SM2_DecString hold "ex_sim" instead. Waiting has no time-out.
 *  - The host SM2/SM3 functions share process-wide state (IniSM2 .. ReleaseSM2): call them
 *    from one thread at a time.
 */
#ifndef QUORBEL_H
#define QUORBEL_H

#include "quorbel_result_codes.h"

#if defined(_WIN32)
#if defined(QUORBEL_BUILDING)
#define QUORBEL_API
#else
#define QUORBEL_API __declspec(dllimport)
#endif
#else
#define QUORBEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- frame ---------------------------------------------------------------------------- */

/* Always 1: lets an application check that it has bound the library. */
QUORBEL_API int IsF(void);

/* ---- hexadecimal text ----------------------------------------------------------------- */
/* Written as two uppercase digits per byte; read in either case, any other character
 * reading as the digit 0. Nothing is validated. */

/* Writes 2 * count digits and a NUL into out (2 * count + 1 bytes); returns out.
 * A count of 0 or below leaves out untouched. */
QUORBEL_API char* ByteArrayToHexString(const unsigned char* in, char* out, int count);
/* Writes (strlen(text) + 1) / 2 bytes (an odd last digit forms a byte of its own: "ABC"
 * gives AB 0C); returns the last byte written, 0 for an empty text. */
QUORBEL_API int HexStringToByteArray(const char* text, unsigned char* out);
/* As HexStringToByteArray over at most the first 32 characters (at most 16 bytes). */
QUORBEL_API int HexStringToByteArrayEx(const char* text, unsigned char* out);
/* strlen(text) + 1. */
QUORBEL_API int GetLen(const char* text);

/* ---- discovery and disk modes ---------------------------------------------------------- */
/* @@discovery@@ */

/* ---- identity -------------------------------------------------------------------------- */
/* @@identity@@ */

/* ---- protected memory ------------------------------------------------------------------ */
/* @@memory@@ */

/* ---- transform register ---------------------------------------------------------------- */
/* @@register@@ */

/* ---- block ciphers --------------------------------------------------------------------- */
/* @@ciphers@@ */

/* ---- software SM2 and SM3 -------------------------------------------------------------- */
/* @@sm2@@ */

/* ---- on-key SM2 ------------------------------------------------------------------------ */
/* @@keysm2@@ */

#ifdef __cplusplus
} /* extern "C" */

/* @@sm2-cplusplus@@ */

/* An empty class whose only export is its copy assignment (which copies nothing). */
class QUORBEL_API CQuorbel {
 public:
  CQuorbel& operator=(const CQuorbel& other);
};
#endif

#endif /* QUORBEL_H */
