// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

/**
 * A memory password: two words of up to eight hex digits each, first word first.
 *
 * @param word1 the first 32-bit word in hex
 * @param word2 the second 32-bit word in hex
 */
public record Password(String word1, String word2) {
  /** Both words checked: neither may be null or hold a NUL. */
  public Password {
    Buffers.text(word1, "a password word");
    Buffers.text(word2, "a password word");
  }

  /**
   * A password written "XXXXXXXX:XXXXXXXX".
   *
   * @param text the two words with a colon between them
   * @return the password
   */
  public static Password parse(String text) {
    Buffers.text(text, "a password");
    String[] words = text.split(":", -1);
    if (words.length != 2) {
      throw new IllegalArgumentException("a password is two words of hex digits: word1:word2");
    }
    return new Password(words[0], words[1]);
  }

  @Override
  public String toString() {
    return "Password[hidden]";
  }
}
