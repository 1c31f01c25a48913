// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import java.util.HashMap;
import java.util.Map;

/**
 * The library's result codes, entry for entry as {@code quorbel_result_codes.h} lists them (a
 * test compares the two): each with its value and the line a person can act on.
 */
public enum ResultCode {
  RC_OK(0, "success"),
  RC_CIPHER_MARK(
      -20, "the key's cipher answer lacks its completion mark: load the cipher key again and retry"),
  RC_KEYGEN_REFUSED(-21, "the key refused to generate a key pair: check the key's firmware"),
  RC_SM2_NOT_DONE(
      -22, "the key did not complete the SM2 operation: check the key pair and the ciphertext"),
  RC_PIN_REFUSED(-24, "the key refused the PIN: is the PIN right (and not locked)?"),
  RC_STRING_RANGE(-47, "the text would run past the end of the key's user memory"),
  RC_STATUS_MARK(-50, "the key refused the command: is its key pair set up?"),
  RC_NOT_KEY_DISK(-51, "the drive cannot be opened or is not a key disk: give a drive like E:"),
  RC_ADDRESS_RANGE(-81, "the memory address or range is outside the key's user memory"),
  RC_COMMAND_REFUSED(-82, "the key refused the command: is the write password right?"),
  RC_READ_REFUSED(-83, "the key refused the read: is the read password right?"),
  RC_BLOCK_TOO_LONG(-87, "a memory block of 256 bytes or more: the key's report is too long"),
  RC_BLOCK_RANGE(-88, "a memory block would end beyond the key's user memory"),
  RC_NO_KEY(-92, "no key found: is the key plugged in and may this user open it?"),
  RC_SEND_FAILED(-93, "sending to the key failed: replug the key and retry"),
  RC_RECEIVE_FAILED(-94, "receiving from the key failed: replug the key and retry"),
  RC_LOCK_FAILED(-95, "the system-wide key lock cannot be had: see the key lock in docs/api.md"),
  RC_NO_MEMORY(-96, "memory for the call cannot be had: free memory and retry"),
  RC_SM2_NUMBER(-101, "a key, coordinate, signature or ciphertext text cannot be read"),
  RC_SM2_GROUP(-102, "the SM2 domain is not set up: call IniSM2 first"),
  RC_SM2_MULTIPLY(-103, "an SM2 point multiplication failed: check the key and ciphertext"),
  RC_SM2_KEY_CHECK(-104, "the SM2 key is not valid for the curve"),
  RC_SM2_SIGN(-105, "the SM2 signing computation failed: check the private key"),
  RC_SM2_VERIFY(-106, "the signature does not verify: wrong message, ID or public key?"),
  RC_SM2_ALLOC(-107, "SM2 resources cannot be had: call IniSM2 first, or free memory"),
  RC_SM2_GROUP_NEW(-108, "the SM2 curve group cannot be created: out of memory?"),
  RC_SM2_POINT_NEW(-109, "an SM2 point cannot be created: out of memory?"),
  RC_SM2_CURVE(-110, "setting the SM2 curve equation failed"),
  RC_SM2_GENERATOR(-111, "installing the SM2 generator failed"),
  RC_SM2_AFFINE(-112, "a point's affine coordinates cannot be read: check the key"),
  RC_SM2_GENERATOR_Y(-113, "the SM2 generator does not match the standard's"),
  RC_SM2_FIELD_BITS(-114, "the SM2 field is not 256 bits wide"),
  RC_SM2_ORDER(-115, "the SM2 group order cannot be read"),
  RC_SM2_PRECOMPUTE(-116, "precomputing SM2 generator multiples failed: out of memory?"),
  RC_SM2_ORDER_CHECK(-117, "the SM2 group order check failed"),
  RC_SM2_KEYGEN(-120, "generating an SM2 key pair failed: is the random generator seeded?"),
  RC_SM2_C3(-122, "the ciphertext's check value does not match: wrong key or damaged text");

  private static final Map<Integer, ResultCode> BY_VALUE = new HashMap<>();

  static {
    for (ResultCode code : values()) {
      BY_VALUE.put(code.value, code);
    }
  }

  private final int value;
  private final String hint;

  ResultCode(int value, String hint) {
    this.value = value;
    this.hint = hint;
  }

  /** The number the library returns. */
  public int value() {
    return value;
  }

  /** What a person can do about it. */
  public String hint() {
    return hint;
  }

  /** The code of that value, or null for a value not in the table. */
  public static ResultCode of(int value) {
    return BY_VALUE.get(value);
  }
}
