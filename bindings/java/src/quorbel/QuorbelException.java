// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

/** A result code other than RC_OK, with its name, hint and the export that gave it. */
public class QuorbelException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  private final int code;
  private final String function;

  /**
   * @param code the result code
   * @param function the export that returned it
   */
  public QuorbelException(int code, String function) {
    super(function + ": " + nameOf(code) + " (" + code + "): " + hintOf(code));
    this.code = code;
    this.function = function;
  }

  private static String nameOf(int code) {
    ResultCode known = ResultCode.of(code);
    return known == null ? "RC_UNKNOWN" : known.name();
  }

  private static String hintOf(int code) {
    ResultCode known = ResultCode.of(code);
    return known == null ? "a result code this binding does not know" : known.hint();
  }

  /** The number the library returned. */
  public int code() {
    return code;
  }

  /** The code as a {@link ResultCode}, or null for a value not in the table. */
  public ResultCode resultCode() {
    return ResultCode.of(code);
  }

  /** The code's name, such as "RC_NO_KEY" ("RC_UNKNOWN" for a value not in the table). */
  public String name() {
    return nameOf(code);
  }

  /** The line a person can act on. */
  public String hint() {
    return hintOf(code);
  }

  /** The export that returned the code. */
  public String function() {
    return function;
  }
}
