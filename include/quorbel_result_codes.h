/* SPDX-License-Identifier: BSD-2-Clause */
/* Quorbel result codes: the one table.
 *
 * Every export that returns a result code returns 0 or one of the negative values below.
 * QUORBEL_RESULT_CODES(X) expands X(name, value, hint) once per code, so that C and C++
 * code (the library, the tool, the bindings' generators) derive names and hints from the
 * same list. The hint is one line a person can act on.
 */
#ifndef QUORBEL_RESULT_CODES_H
#define QUORBEL_RESULT_CODES_H

/* Supplies the numbers and texts of the result codes through one macro that takes another macro as
   its argument. Nothing is emitted here: a user passes a macro X of three parameters, and the
   preprocessor replaces each row with whatever X makes of it. The enum below is one such
   expansion, keeping name and value and dropping the hint. Rows carry no separators, so X must
   supply its own. Every row but the last ends in a backslash; a row appended at the end needs one
   added to the row before it, or the table stops early. */
#define QUORBEL_RESULT_CODES(X)                                                                    \
  X(RC_OK, 0, "success")                                                                           \
  X(RC_CIPHER_MARK, -20,                                                                           \
    "the key's cipher answer lacks its completion mark: load the cipher key again and retry")      \
  X(RC_KEYGEN_REFUSED, -21, "the key refused to generate a key pair: check the key's firmware")    \
  X(RC_SM2_NOT_DONE, -22,                                                                          \
    "the key did not complete the SM2 operation: check the key pair and the ciphertext")           \
  X(RC_PIN_REFUSED, -24, "the key refused the PIN: is the PIN right (and not locked)?")            \
  X(RC_STRING_RANGE, -47, "the text would run past the end of the key's user memory")              \
  X(RC_STATUS_MARK, -50, "the key refused the command: is its key pair set up?")                   \
  X(RC_NOT_KEY_DISK, -51, "the drive cannot be opened or is not a key disk: give a drive like E:") \
  X(RC_ADDRESS_RANGE, -81, "the memory address or range is outside the key's user memory")         \
  X(RC_COMMAND_REFUSED, -82, "the key refused the command: is the write password right?")          \
  X(RC_READ_REFUSED, -83, "the key refused the read: is the read password right?")                 \
  X(RC_BLOCK_TOO_LONG, -87, "a memory block of 256 bytes or more: the key's report is too long")   \
  X(RC_BLOCK_RANGE, -88, "a memory block would end beyond the key's user memory")                  \
  X(RC_NO_KEY, -92, "no key found: is the key plugged in and may this user open it?")              \
  X(RC_SEND_FAILED, -93, "sending to the key failed: replug the key and retry")                    \
  X(RC_RECEIVE_FAILED, -94, "receiving from the key failed: replug the key and retry")             \
  X(RC_LOCK_FAILED, -95,                                                                           \
    "the system-wide key lock cannot be had: see the key lock in docs/api.md")                     \
  X(RC_NO_MEMORY, -96, "memory for the call cannot be had: free memory and retry")                 \
  X(RC_SM2_NUMBER, -101, "a key, coordinate, signature or ciphertext text cannot be read")         \
  X(RC_SM2_GROUP, -102, "the SM2 domain is not set up: call IniSM2 first")                         \
  X(RC_SM2_MULTIPLY, -103, "an SM2 point multiplication failed: check the key and ciphertext")     \
  X(RC_SM2_KEY_CHECK, -104, "the SM2 key is not valid for the curve")                              \
  X(RC_SM2_SIGN, -105, "the SM2 signing computation failed: check the private key")                \
  X(RC_SM2_VERIFY, -106, "the signature does not verify: wrong message, ID or public key?")        \
  X(RC_SM2_ALLOC, -107, "SM2 resources cannot be had: call IniSM2 first, or free memory")          \
  X(RC_SM2_GROUP_NEW, -108, "the SM2 curve group cannot be created: out of memory?")               \
  X(RC_SM2_POINT_NEW, -109, "an SM2 point cannot be created: out of memory?")                      \
  X(RC_SM2_CURVE, -110, "setting the SM2 curve equation failed")                                   \
  X(RC_SM2_GENERATOR, -111, "installing the SM2 generator failed")                                 \
  X(RC_SM2_AFFINE, -112, "a point's affine coordinates cannot be read: check the key")             \
  X(RC_SM2_GENERATOR_Y, -113, "the SM2 generator does not match the standard's")                   \
  X(RC_SM2_FIELD_BITS, -114, "the SM2 field is not 256 bits wide")                                 \
  X(RC_SM2_ORDER, -115, "the SM2 group order cannot be read")                                      \
  X(RC_SM2_PRECOMPUTE, -116, "precomputing SM2 generator multiples failed: out of memory?")        \
  X(RC_SM2_ORDER_CHECK, -117, "the SM2 group order check failed")                                  \
  X(RC_SM2_KEYGEN, -120, "generating an SM2 key pair failed: is the random generator seeded?")     \
  X(RC_SM2_C3, -122, "the ciphertext's check value does not match: wrong key or damaged text")

/* Turns one row into one enumerator: X(RC_PIN_REFUSED, -24, ...) becomes RC_PIN_REFUSED = (-24),
   with the comma included because the table has none between rows. The comma left after the last
   row is valid in an enum since C99 and C++11. This macro must stay defined until the enum below
   has been expanded, since the table looks it up at that point; it is then removed so that it does
   not reach including files. */
#define QUORBEL_RC_ENUMERATOR_(name, value, hint) name = (value),
/* The enum is unscoped, so its names convert to int without a cast, which the functions returning
   int and the int code of an AnswerCheck rely on. Two rows with the same name would not compile,
   but two with the same value would, leaving callers unable to tell those results apart, so a new
   row needs an unused number. */
enum QuorbelResultCode { QUORBEL_RESULT_CODES(QUORBEL_RC_ENUMERATOR_) };
#undef QUORBEL_RC_ENUMERATOR_

#endif /* QUORBEL_RESULT_CODES_H */
