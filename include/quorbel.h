/* SPDX-License-Identifier: BSD-2-Clause */
/* Quorbel: applications' access to the USB security key.
 *
 * Conventions for every export below:
 *  - Exports that reach a key take the key path last: "" names the first HID key found,
 *    a path written by FindPort a HID key, and a path like "\\\\.\\E:" (written by FindU) a
 *    key disk.
 *  - Outputs go into buffers the caller sizes; each declaration states the size it needs.
 *    On failure an output is left as it was, unless its declaration says it is cleared.
 *  - The result is 0 or a negative RC_ code (quorbel_result_codes.h), unless stated.
 *  - The library starts no threads. Key operations may be called from any thread of any
 *    process: they are serialised by the system-wide lock "hxvbrqa_lk", held for all the
 *    exchanges of one call; SM2_EncString and SM2_DecString hold "ex_sim" around the whole
 *    call and "hxvbrqa_lk" around each piece, so no other key call lands inside a piece.
 *    Waiting has no time-out; a lock that cannot be had fails the call with RC_LOCK_FAILED.
 *  - The host SM2/SM3 functions share process-wide state (IniSM2 .. ReleaseSM2): call them
 *    from one thread at a time. The digest, hex text and TEA functions keep no state.
 *  - Nothing is thrown across the interface. When memory cannot be had inside a call, an
 *    export that reaches a key returns RC_NO_MEMORY and a host SM2 export RC_SM2_ALLOC
 *    (for the software SM2 functions a failed OpenSSL allocation can also show as the code
 *    of the step that failed), with the lock released, no device left open and the outputs
 *    as for any failure; an export without a result code then does nothing more. (On the
 *    key disk route a transfer buffer that cannot be had fails the exchange: RC_SEND_FAILED.)
 *  - A null pointer that an export needs is refused at once: no lock is taken, nothing
 *    reaches the key and nothing is written (not even an output the call would clear). The
 *    key path is looked at first, then the arguments in order; the code follows the
 *    parameter:
 *      a key path, FindPort's and FindU's path             RC_NO_KEY
 *      IsUReadOnly's readOnly and drive                     RC_NOT_KEY_DISK
 *      a memory buffer or text (YRead .. YWriteString)      RC_ADDRESS_RANGE
 *      a password: of YRead, YReadString                    RC_READ_REFUSED
 *                  of YWrite, YWriteString, Set*Password    RC_COMMAND_REFUSED
 *      a cipher key text (SetCal_2, SetCal_New)             RC_COMMAND_REFUSED
 *      a PIN (not sent, so the key counts no wrong PIN)     RC_PIN_REFUSED
 *      any other text or buffer a key request is made from  RC_SEND_FAILED
 *      any other output for the key's answer                RC_RECEIVE_FAILED
 *      a text or buffer of the host SM2 functions           RC_SM2_NUMBER
 *    The exports without a result code do nothing with a null pointer: ByteArrayToHexString
 *    returns out, HexStringToByteArray(Ex) returns 0. The hex text functions and GetLen read
 *    a null text as the empty text. May be null: the identity outputs (the key is asked,
 *    nothing is written there), Set_SM2_KeyPair's userBlock, SM2Sign's unused.
 *  - docs/api.md is the reference: the same text, with the result codes and the locks.
 */
#ifndef QUORBEL_H
#define QUORBEL_H

#include "quorbel_result_codes.h"
#include "quorbel_version.h"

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
 * A count of 0 or below, or a null in or out, leaves out untouched. */
QUORBEL_API char* ByteArrayToHexString(const unsigned char* in, char* out, int count);
/* Writes (strlen(text) + 1) / 2 bytes (an odd last digit forms a byte of its own: "ABC"
 * gives AB 0C); returns the last byte written, 0 for an empty text. */
QUORBEL_API int HexStringToByteArray(const char* text, unsigned char* out);
/* As HexStringToByteArray over at most the first 32 characters (at most 16 bytes). */
QUORBEL_API int HexStringToByteArrayEx(const char* text, unsigned char* out);
/* strlen(text) + 1 (1 for a null text). */
QUORBEL_API int GetLen(const char* text);

/* ---- discovery and disk modes ---------------------------------------------------------- */
/* The HID key of index (0 the first, in the order of the system's walk of HID devices).
 * Clears path[0..7], then on success writes the key's device path with its NUL: at most
 * 260 bytes (path must hold them; a longer path counts as not found). The path names this
 * key as keyPath. RC_OK, or RC_NO_KEY when there is no key of that index (a negative index
 * included). */
QUORBEL_API int FindPort(int index, char* path);

/* Key disks, found by walking the drives from the last letter to the first (A: and B:
 * never count). The low 16 bits of index count, as a signed number: 65536 is index 0,
 * 65535 and -1 find nothing. Clears path[0..7], then on success writes the key disk's path,
 * such as "\\\\.\\E:" (7 bytes with its NUL; path must hold 8). RC_OK, or RC_NO_KEY when
 * there is no key disk of that index. */
QUORBEL_API int FindU(int index, char* path);
/* Whether the disk at drive (exactly a letter and a colon, "E:") is write-protected:
 * *readOnly = 1 or 0 and RC_OK. RC_NOT_KEY_DISK, *readOnly untouched, when the drive cannot
 * be opened or does not answer. Deliberately, any text other than a drive designator (a key
 * path such as "\\\\.\\E:" included) is refused with RC_NOT_KEY_DISK and opens nothing,
 * so that the argument can never name some other device. */
QUORBEL_API int IsUReadOnly(int* readOnly, const char* drive);
/* Sends the HID-only mode command: flag 0 as mode byte 0xFF, any other flag as 0x00. What
 * the key does with it is the key's own. RC_OK, RC_COMMAND_REFUSED when the key refuses,
 * RC_NO_KEY, RC_SEND_FAILED, RC_RECEIVE_FAILED. */
QUORBEL_API int SetHidOnly(int flag, const char* keyPath);
/* Sends the U-disk read-only command (mode byte 0x00). Result codes as SetHidOnly. */
QUORBEL_API int SetUReadOnly(const char* keyPath);

/* ---- identity -------------------------------------------------------------------------- */
/* The key's firmware version byte, 0..255, into *version (a null version asks the key and
 * keeps nothing, as do the other identity calls' null outputs). RC_OK, RC_NO_KEY,
 * RC_SEND_FAILED, RC_RECEIVE_FAILED; *version is untouched on failure. */
QUORBEL_API int NT_GetIDVersion(int* version, const char* keyPath);
/* The key's extended version byte, 0..255. As NT_GetIDVersion. */
QUORBEL_API int NT_GetVersionEx(int* version, const char* keyPath);
/* The key's 8 identity bytes as two words, bytes 0..3 into *id1 and 4..7 into *id2, most
 * significant byte first. Codes as NT_GetIDVersion; neither word is written on failure. */
QUORBEL_API int GetID(int* id1, int* id2, const char* keyPath);
/* The key's 16-byte chip identity as 32 uppercase hex digits and a NUL (chipId must hold 33).
 * The 33 bytes are cleared on every path and written on success. RC_OK, RC_STATUS_MARK when
 * the key's answer is not valid, RC_NO_KEY, RC_SEND_FAILED, RC_RECEIVE_FAILED. */
QUORBEL_API int GetChipID(char* chipId, const char* keyPath);
/* Asks the version, then resets the key four times, stopping at the first failure.
 * RC_OK, RC_COMMAND_REFUSED when a reset is refused, RC_NO_KEY, RC_SEND_FAILED,
 * RC_RECEIVE_FAILED. */
QUORBEL_API int ReSet(const char* keyPath);

/* ---- protected memory ------------------------------------------------------------------ */
/* The key's memory: addresses 0..2031 hold application data, 2032..2039 the read password,
 * 2040..2047 the write password. Every password is given as two texts of up to eight hex
 * digits, one per 32-bit word, first word first (only the last eight characters of a text
 * count, anything not a digit reads as 0); a key leaves the emulator's factory with
 * "FFFFFFFF", "FFFFFFFF" for both. The library stores no password: the key checks the one
 * that every block carries. Reads and writes are split into blocks sized from the key's
 * report (16 / 8 bytes, or larger on keys with long reports), all sent under one hold of
 * the lock; a failed block ends the call with its code, and the blocks before it stay
 * read (in destination) or written (on the key). Key disk paths cannot carry memory
 * blocks: there the calls other than the password changes give RC_SEND_FAILED.
 *
 * Result codes of all six: RC_OK; RC_ADDRESS_RANGE (address negative, or range past the
 * call's bound); RC_READ_REFUSED / RC_COMMAND_REFUSED (the key refused a read / write
 * block: wrong password); RC_BLOCK_TOO_LONG, RC_BLOCK_RANGE (a block the key cannot take);
 * RC_NO_KEY, RC_SEND_FAILED, RC_RECEIVE_FAILED. */

/* Reads length bytes at address into destination (length bytes). RC_ADDRESS_RANGE when
 * address + length > 2040 or address < 0 (without reaching the key); a range reaching past
 * 2031 is refused by its block (RC_ADDRESS_RANGE, RC_BLOCK_RANGE). A length of 0 or below
 * reads nothing and gives RC_OK. */
QUORBEL_API int YRead(unsigned char* destination, short address, short length,
                      const char* password1, const char* password2, const char* keyPath);
/* Writes length bytes from source at address. RC_ADDRESS_RANGE when address + length > 2032
 * or address < 0. A length of 0 or below writes nothing and gives RC_OK. */
QUORBEL_API int YWrite(const unsigned char* source, short address, short length,
                       const char* password1, const char* password2, const char* keyPath);
/* As YRead, for a text stored by YWriteString: writes exactly length bytes into destination
 * and no terminator. RC_STRING_RANGE when address + length > 2032; RC_ADDRESS_RANGE when
 * address < 0. */
QUORBEL_API int YReadString(char* destination, short address, int length, const char* password1,
                            const char* password2, const char* keyPath);
/* Writes the characters of text (not its NUL, not its length) at address. RC_ADDRESS_RANGE
 * when address < 0; RC_STRING_RANGE when address + strlen(text) > 2032. */
QUORBEL_API int YWriteString(const char* text, short address, const char* password1,
                             const char* password2, const char* keyPath);
/* Replace the read password (at 2032) / the write password (at 2040) with the new pair, in
 * one write block authorised by the current write password (oldPassword1, oldPassword2).
 * RC_COMMAND_REFUSED when the key refuses it. The new password holds from the next block on. */
QUORBEL_API int SetReadPassword(const char* oldPassword1, const char* oldPassword2,
                                const char* newPassword1, const char* newPassword2,
                                const char* keyPath);
QUORBEL_API int SetWritePassword(const char* oldPassword1, const char* oldPassword2,
                                 const char* newPassword1, const char* newPassword2,
                                 const char* keyPath);

/* ---- transform register ---------------------------------------------------------------- */
/* A 32-bit register on the key: a value written under one of four commands, the key's
 * answer to it read back. What the key computes is the key's own. Values and answers
 * travel least significant byte first. On every failure *answer is left as it was.
 * Result codes: RC_OK, RC_NO_KEY, RC_SEND_FAILED, RC_RECEIVE_FAILED (reads only). */

/* The key's current answer into *answer (an answer of bytes FF FF FF FF is -1). */
QUORBEL_API int sRead(int* answer, const char* keyPath);
/* Write value under the first / second command. */
QUORBEL_API int sWrite(int value, const char* keyPath);
QUORBEL_API int sWrite_2(int value, const char* keyPath);
/* Write value under the first, second, third, fourth command and, when the write went
 * through, read the answer to it into *answer, all under one hold of the lock. */
QUORBEL_API int sWriteEx(int value, int* answer, const char* keyPath);
QUORBEL_API int sWrite_2Ex(int value, int* answer, const char* keyPath);
QUORBEL_API int sWriteEx_New(int value, int* answer, const char* keyPath);
QUORBEL_API int sWrite_2Ex_New(int value, int* answer, const char* keyPath);

/* ---- block ciphers --------------------------------------------------------------------- */
/* Two on-key ciphers on 8-byte blocks under a 16-byte key: the first (SetCal_2, Cal) is
 * TEA, which EncBySoft / DecBySoft compute on the host; the second (SetCal_New, Cal_New) is
 * the key's own. A key text is hex: at most its first 32 digits count, a shorter text
 * leaves the remaining key bytes 0. */

/* Load the key text into the key, bytes 8..15 first, then (only if those were taken) bytes
 * 0..7. RC_OK, RC_COMMAND_REFUSED (a half refused), RC_NO_KEY, RC_SEND_FAILED,
 * RC_RECEIVE_FAILED. */
QUORBEL_API int SetCal_2(const char* keyText, const char* keyPath);
QUORBEL_API int SetCal_New(const char* keyText, const char* keyPath);
/* One block: 8 bytes from input, 8 bytes to output (which may be input). When the key
 * answered, output is written, and the result is RC_OK or, when the answer lacks its
 * completion mark, RC_CIPHER_MARK; on RC_NO_KEY, RC_SEND_FAILED, RC_RECEIVE_FAILED output
 * is untouched. */
QUORBEL_API int Cal(const unsigned char* input, unsigned char* output, const char* keyPath);
QUORBEL_API int Cal_New(const unsigned char* input, unsigned char* output, const char* keyPath);
/* Encrypts text with its NUL, padded with zeros to 8 bytes when shorter, with Cal /
 * Cal_New block by block (each block a call of its own, so other users may reach the key
 * in between); the bytes after the last whole block stay unencrypted. With
 * count = max(strlen(text) + 1, 8), writes 2 * count hex digits and a NUL into output
 * (2 * count + 1 bytes) on success; on failure output is untouched. Result codes as Cal. */
QUORBEL_API int EncString(const char* text, char* output, const char* keyPath);
QUORBEL_API int EncString_New(const char* text, char* output, const char* keyPath);
/* TEA on the host: encrypts / decrypts the 8-byte block in place under the 16-byte key. */
QUORBEL_API void EncBySoft(unsigned char* block, const unsigned char* key);
QUORBEL_API void DecBySoft(unsigned char* block, const unsigned char* key);
/* Undoes EncString with the same key text: converts the hex text into output
 * ((strlen(hexText) + 1) / 2 bytes) and decrypts its whole 8-byte blocks in place; the
 * bytes behind them stay as converted. */
QUORBEL_API void DecString(const char* hexText, unsigned char* output, const char* keyText);

/* ---- software SM2 and SM3 -------------------------------------------------------------- */
/* One process-wide SM2 domain (the GB/T 32918.5 curve): IniSM2 first, ReleaseSM2 last, one
 * thread at a time. Key texts: a private key or one coordinate is 64 uppercase hexadecimal
 * digits and a NUL (65-byte buffers); read back in either case (as BN_hex2bn reads, up to the
 * first non-digit). A signature text is r then s, 128 digits and a NUL (129 bytes). */

/* Builds and checks the SM2 domain, seeding the random generator with the time. A second call
 * replaces (and frees) the current domain; a failed call leaves none. RC_OK, or RC_SM2_ALLOC,
 * RC_SM2_GROUP_NEW, RC_SM2_NUMBER, RC_SM2_CURVE, RC_SM2_POINT_NEW, RC_SM2_GENERATOR (also when
 * the generator cannot be decompressed), RC_SM2_AFFINE, RC_SM2_GENERATOR_Y, RC_SM2_FIELD_BITS,
 * RC_SM2_ORDER, RC_SM2_PRECOMPUTE, RC_SM2_MULTIPLY, RC_SM2_ORDER_CHECK. */
QUORBEL_API int IniSM2(void);
/* Frees the domain; afterwards every SM2 operation refuses as before IniSM2. Calling it again
 * does nothing. */
QUORBEL_API void ReleaseSM2(void);
/* Adds the current time to the random generator's seed. Needs no domain. */
QUORBEL_API void IniRnd(void);
/* A random byte, 0 to 255 (not a result code). Needs no domain; cannot fail (a generator
 * that fails leaves the byte 0). */
QUORBEL_API int GetRnd(void);
/* Generates a key pair: d, X and Y as 64-digit texts into three 65-byte buffers. RC_OK, or
 * RC_SM2_GROUP (no domain), RC_SM2_ALLOC, RC_SM2_KEYGEN, RC_SM2_KEY_CHECK, RC_SM2_AFFINE;
 * on failure nothing is written. */
QUORBEL_API int SM2GenKeyBySoft(char* privateKey, char* publicX, char* publicY);

/* Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y) into 32 bytes; needs no domain. X and Y
 * should be 64 digits: a shorter text is taken as a number without its leading zeros
 * (right-aligned, zero-filled), of a longer one only the first 64 characters count. ENTL is
 * the ID's bit length modulo 65536; the whole ID is hashed whatever its length. */
QUORBEL_API void GetZ(const char* id, const char* x, const char* y, unsigned char* z);
/* H = SM3 of the message's bytes up to its NUL, into 32 bytes. */
QUORBEL_API void GetHashMsgValue(const char* message, unsigned char* hash);
/* e = SM3(Z || H) from two 32-byte digests into 32 bytes. */
QUORBEL_API void GetE(const unsigned char* z, const unsigned char* hash, unsigned char* e);
/* Signs e = SM3(Z || SM3(message)) (a GB/T 32918.2 signature of the 32 bytes SM3(message))
 * with the private key text; `unused` is not read. Writes 128 digits and a NUL (129 bytes).
 * RC_OK, or RC_SM2_NUMBER, RC_SM2_GROUP (no domain), RC_SM2_ALLOC, RC_SM2_MULTIPLY,
 * RC_SM2_AFFINE (d is 0 modulo n), RC_SM2_KEY_CHECK (d not below n), RC_SM2_SIGN (as for
 * d = n - 1); on failure nothing is written. */
QUORBEL_API int SM2Sign(const char* id, const char* message, const char* unused, char* signature,
                        const char* privateKey);
/* RC_OK when the signature text is valid for id, message and the public key (X, Y). r is read
 * from the first 64 characters, s from the next 64; a text is never read past its NUL, so one
 * of 64 characters or fewer has no s and gives RC_SM2_NUMBER. Otherwise RC_SM2_ALLOC (also
 * without a domain), RC_SM2_NUMBER, RC_SM2_GROUP, RC_SM2_KEY_CHECK (not a point of order n),
 * RC_SM2_VERIFY. (The name is spelt so.) */
QUORBEL_API int SM2Verfiy(const char* id, const char* message, const char* x, const char* y,
                          const char* signature);
/* Encrypts length bytes for (X, Y): out gets length + 97 bytes, 0x04 || x1 || y1 || C2 || C3.
 * RC_OK, or RC_SM2_NUMBER (a text unreadable, or a negative length), RC_SM2_ALLOC (also
 * without a domain), RC_SM2_KEY_CHECK (X, Y not a curve point), RC_SM2_GROUP, RC_SM2_KEYGEN,
 * RC_SM2_MULTIPLY, RC_SM2_AFFINE; on failure out is untouched. */
QUORBEL_API int SM2Enc(const unsigned char* plain, int length, unsigned char* out, const char* x,
                       const char* y);
/* Decrypts one ciphertext of length bytes (97 or more) into length - 97 bytes of out (no
 * NUL). RC_OK, or RC_SM2_NUMBER (key text unreadable, length below 97, or C1 not a curve
 * point), RC_SM2_ALLOC (also without a domain), RC_SM2_MULTIPLY, RC_SM2_AFFINE, RC_SM2_C3
 * (not authentic: the output bytes are cleared). Byte 0 is not examined. */
QUORBEL_API int SM2Dec(const unsigned char* cipher, int length, unsigned char* out,
                       const char* privateKey);
/* Encrypts the text with its NUL (n bytes) in pieces of 128 bytes as hexadecimal text: out
 * needs 2 * (n + 97 * ceil(n / 128)) + 1 bytes, and holds that many zero bytes after any
 * failure. Result codes as SM2Enc; RC_SM2_ALLOC when the work buffer cannot be had. */
QUORBEL_API int SM2EncString(const char* text, char* out, const char* x, const char* y);

/* ---- on-key SM2 ------------------------------------------------------------------------ */
/* The key holds one SM2 key pair with an 80-byte user block, and a 16-byte PIN (the
 * emulator's keys leave the factory with sixteen ASCII '0'; see docs/emulator.md). A PIN is
 * sent as the caller's 16 bytes exactly. A key or coordinate text is 64 hex digits and a NUL
 * in a 65-byte buffer, a signature text 128 digits (r then s) and a NUL in 129 bytes; they
 * are written in upper case and read in either case. Each command is one exchange under the
 * lock "hxvbrqa_lk", except the piecewise calls, which send one command per piece under one
 * hold of it (SM2_EncString and SM2_DecString: under "ex_sim" for the whole call, and
 * "hxvbrqa_lk" for each piece).
 *
 * Every call also returns RC_NO_KEY, RC_SEND_FAILED or RC_RECEIVE_FAILED when the key cannot
 * be reached; the result codes listed below are those of the key's answers. */

/* The key generates a new key pair (and clears its user block) and hands all of it out:
 * privateKey, x, y (65 bytes each) are cleared, then written on success. RC_OK, or
 * RC_KEYGEN_REFUSED, the three texts left empty. */
QUORBEL_API int YT_GenKeyPair(char* privateKey, char* x, char* y, const char* keyPath);
/* Stores a key pair and the 80 bytes at userBlock (80 zero bytes when userBlock is null).
 * Texts of exactly 64 digits are read two per byte. A shorter text is read as a number
 * without its leading zeros (right-aligned in its 32 bytes, the rest 0); of a longer one
 * only the first 64 characters count. RC_OK, or RC_STATUS_MARK when the key refuses the
 * pair (the emulator refuses one whose public key is not the private key's). */
QUORBEL_API int Set_SM2_KeyPair(const char* privateKey, const char* x, const char* y,
                                const unsigned char* userBlock, const char* keyPath);
/* Reads the public key into x and y (65 bytes each, cleared, then written on success) and
 * the user block into userBlock (80 bytes, required; written on success only). RC_OK, or
 * RC_STATUS_MARK (no key pair stored). */
QUORBEL_API int Get_SM2_PubKey(char* x, char* y, unsigned char* userBlock, const char* keyPath);
/* Replaces the PIN currentPin (16 bytes) with newPin (16 bytes). RC_OK, RC_STATUS_MARK, or
 * RC_PIN_REFUSED when the key does not accept currentPin (the emulator locks the PIN after
 * five wrong PINs in a row). */
QUORBEL_API int YtSetPin(const unsigned char* currentPin, const unsigned char* newPin,
                         const char* keyPath);
/* The key signs the SM3 hash of message (its bytes up to the NUL) behind pin (16 bytes); the
 * emulator signs e = SM3(Z || hash), Z for the ID "1234567812345678" and its public key.
 * signature (129 bytes) is cleared, then on success holds 128 digits. RC_OK, RC_PIN_REFUSED,
 * RC_STATUS_MARK (no key pair stored). YtSign_2 sends the key's second sign command. */
QUORBEL_API int YtSign(const char* message, char* signature, const unsigned char* pin,
                       const char* keyPath);
QUORBEL_API int YtSign_2(const char* message, char* signature, const unsigned char* pin,
                         const char* keyPath);
/* The key verifies signature (128 digits; bytes a shorter text does not reach are sent as
 * 0, of a longer one only the first 128 characters count) over e = SM3(Z || SM3(message)),
 * Z computed here as GetZ(id, x, y) does. Whenever the key answered, *verdict is its
 * verdict byte, 0 to 255 (emulator: 1 valid, 0 not valid); otherwise it is untouched.
 * RC_OK means the key carried the verification out, RC_STATUS_MARK that it did not. */
QUORBEL_API int YtVerfiy(const char* id, const char* message, const char* x, const char* y,
                         const char* signature, int* verdict, const char* keyPath);
/* The key encrypts length bytes at plain in pieces of 128 bytes, each into a ciphertext 97
 * bytes longer (the emulator: C1 || C2 || C3), written back to back into cipher, which holds
 * length + 97 * ceil(length / 128) bytes. A length of 0 sends nothing and gives RC_OK; a
 * negative one gives RC_SM2_NOT_DONE. A failed piece ends the call; the pieces before it
 * stay written. RC_OK, RC_STATUS_MARK, RC_SM2_NOT_DONE (the key did not encrypt a piece). */
QUORBEL_API int SM2_EncBuf(const unsigned char* plain, unsigned char* cipher, int length,
                           const char* keyPath);
/* The key decrypts, behind pin (16 bytes), length bytes at cipher in pieces of 225 bytes
 * (the last possibly shorter), each into 97 bytes less, written back to back into plain,
 * which holds length - 97 * ceil(length / 225) bytes. A length of 0 sends nothing and gives
 * RC_OK; a negative length, or a last piece shorter than 97 bytes, gives RC_SM2_NOT_DONE
 * and sends nothing. A failed piece ends the call; the pieces before it stay written.
 * RC_OK, RC_PIN_REFUSED, RC_SM2_NOT_DONE (the key did not decrypt a piece), RC_STATUS_MARK. */
QUORBEL_API int SM2_DecBuf(const unsigned char* cipher, unsigned char* plain, int length,
                           const unsigned char* pin, const char* keyPath);
/* As SM2_EncBuf over the n = strlen(text) + 1 bytes of text with its NUL, under "ex_sim".
 * The first 2 * size + 1 bytes of cipherText are cleared, size = n + 97 * ceil(n / 128),
 * then on success hold 2 * size digits and a NUL (they are cleared on every failure).
 * RC_SM2_ALLOC, nothing sent, when the working buffer cannot be had. */
QUORBEL_API int SM2_EncString(const char* text, char* cipherText, const char* keyPath);
/* As SM2_DecBuf, under "ex_sim", over the strlen(cipherText) / 2 bytes of the hex text (an
 * odd last digit is ignored), into plain (at most strlen(cipherText) / 2 bytes): a text
 * written by SM2_EncString gives back the text with its NUL. plain is neither cleared nor
 * terminated here. A text of fewer than two digits gives RC_SM2_NOT_DONE and sends nothing;
 * RC_SM2_ALLOC when the working buffer cannot be had. */
QUORBEL_API int SM2_DecString(const char* cipherText, char* plain, const unsigned char* pin,
                              const char* keyPath);

#ifdef __cplusplus
} /* extern "C" */

/* Decrypts SM2EncString's text piece by piece (225 bytes of ciphertext each) into out: 128
 * bytes per full piece plus the last piece's length less 97 (at most strlen(cipherText) / 2
 * bytes); for SM2EncString's output that is the text with its NUL. Exported only under its
 * C++ decorated name (_Z12SM2DecStringPcS_S_ on Linux, ?SM2DecString@@YAHPEAD00@Z on
 * Windows), by which other languages bind it. RC_OK, or as SM2Dec for
 * the first failing piece (earlier pieces stay written); RC_SM2_NUMBER for a text of fewer than
 * two characters or a last piece shorter than 97 bytes; RC_SM2_ALLOC when the work buffer
 * cannot be had. */
QUORBEL_API int SM2DecString(char* cipherText, char* out, char* privateKey);

/* An empty class whose only export is its copy assignment, which copies nothing and returns
 * *this. */
class QUORBEL_API CQuorbel {
 public:
  CQuorbel& operator=(const CQuorbel& other);
};
#endif

#endif /* QUORBEL_H */
