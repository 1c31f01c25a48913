// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static quorbel.Buffers.binary;
import static quorbel.Buffers.fixed;
import static quorbel.Buffers.output;
import static quorbel.Buffers.pieces;
import static quorbel.Buffers.pin;
import static quorbel.Buffers.rc;
import static quorbel.Buffers.string;
import static quorbel.Buffers.text;
import static quorbel.Buffers.toShort;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import java.util.ArrayList;
import java.util.List;

/**
 * One key, named by its path: "" the first HID key found, a path from {@link #hidKeys()} a HID
 * key, one from {@link #keyDisks()} a key disk. Every call finds the key anew. Binary data is
 * {@code byte[]}; keys, coordinates, signatures and the chip identity are hex texts. Failures
 * throw {@link QuorbelException}; arguments that cannot be sent throw {@link
 * IllegalArgumentException} before anything is sent.
 */
public final class Key {
  static final int FIND_PORT_PATH_SIZE = 260;
  static final int FIND_U_PATH_SIZE = 8;
  static final int CHIP_ID_SIZE = 33;
  static final int SM2_TEXT_SIZE = 65;
  static final int SIGNATURE_SIZE = 129;
  static final int USER_BLOCK_SIZE = 80;
  static final int SM2_OVERHEAD = 97;
  static final int KEY_ENCRYPT_PIECE = 128;
  static final int KEY_DECRYPT_PIECE = 225;

  private final String path;

  /** The first HID key found. */
  public Key() {
    this("");
  }

  /**
   * The key at path.
   *
   * @param path a path from {@link #hidKeys()} or {@link #keyDisks()}, or "" for the first
   */
  public Key(String path) {
    text(path, "a key path");
    this.path = path;
  }

  /** The key's path. */
  public String path() {
    return path;
  }

  @Override
  public String toString() {
    return "Key(" + path + ")";
  }

  private static Quorbel lib() {
    return Quorbel.load();
  }

  // ---- discovery

  private interface Finder {
    int find(int index, Pointer out);
  }

  private static List<String> walk(Finder finder, String name, int size) {
    List<String> found = new ArrayList<>();
    for (;;) {
      Pointer out = output(size);
      int code = finder.find(found.size(), out);
      Buffers.check(name);
      if (code != 0) {
        return found;
      }
      found.add(string(out, size));
    }
  }

  /** The device paths of the HID keys, in the order of the system's walk. */
  public static List<String> hidKeys() {
    return walk(lib()::FindPort, "FindPort", FIND_PORT_PATH_SIZE);
  }

  /** The key disks' paths, such as {@code \\.\E:}. */
  public static List<String> keyDisks() {
    return walk(lib()::FindU, "FindU", FIND_U_PATH_SIZE);
  }

  /**
   * Whether the key disk at drive is write-protected.
   *
   * @param drive a drive letter and a colon, "E:"
   */
  public static boolean isReadOnly(String drive) {
    text(drive, "a drive");
    IntByReference flag = new IntByReference();
    rc(lib().IsUReadOnly(flag, drive), "IsUReadOnly");
    return flag.getValue() != 0;
  }

  // ---- identity

  /** The key's firmware version byte. */
  public int version() {
    IntByReference value = new IntByReference();
    rc(lib().NT_GetIDVersion(value, path), "NT_GetIDVersion");
    return value.getValue();
  }

  /** The key's extended version byte. */
  public int versionEx() {
    IntByReference value = new IntByReference();
    rc(lib().NT_GetVersionEx(value, path), "NT_GetVersionEx");
    return value.getValue();
  }

  /** The 8 identity bytes as two unsigned words (bytes 0..3, 4..7), most significant first. */
  public long[] id() {
    IntByReference id1 = new IntByReference();
    IntByReference id2 = new IntByReference();
    rc(lib().GetID(id1, id2, path), "GetID");
    return new long[] {Integer.toUnsignedLong(id1.getValue()),
        Integer.toUnsignedLong(id2.getValue())};
  }

  /** The 16-byte chip identity as 32 hex digits. */
  public String chipId() {
    Pointer out = output(CHIP_ID_SIZE);
    rc(lib().GetChipID(out, path), "GetChipID");
    return string(out, CHIP_ID_SIZE);
  }

  /** Resets the key. */
  public void reset() {
    rc(lib().ReSet(path), "ReSet");
  }

  /**
   * From the next plug-in on, present the HID face alone (or both).
   *
   * @param hidOnly true for the HID face alone
   */
  public void setHidOnly(boolean hidOnly) {
    rc(lib().SetHidOnly(hidOnly ? 1 : 0, path), "SetHidOnly");
  }

  /** Makes the key's disk read-only. */
  public void setDiskReadOnly() {
    rc(lib().SetUReadOnly(path), "SetUReadOnly");
  }

  // ---- protected memory

  private static Password need(Password password) {
    if (password == null) {
      throw new IllegalArgumentException("a password must not be null");
    }
    return password;
  }

  /**
   * Length bytes of the key's memory at address, under the read password.
   *
   * @param address 0..2031
   * @param length the number of bytes
   * @param password the read password
   */
  public byte[] read(int address, int length, Password password) {
    short a = toShort(address, "address");
    short n = toShort(length, "length");
    need(password);
    Pointer out = output(length);
    rc(lib().YRead(out, a, n, password.word1(), password.word2(), path), "YRead");
    return Buffers.bytes(out, length);
  }

  /**
   * Writes data at address under the write password.
   *
   * @param address 0..2031
   * @param data the bytes
   * @param password the write password
   */
  public void write(int address, byte[] data, Password password) {
    byte[] source = binary(data, "data");
    short a = toShort(address, "address");
    short n = toShort(data.length, "the data length");
    need(password);
    rc(lib().YWrite(source, a, n, password.word1(), password.word2(), path), "YWrite");
  }

  /**
   * A text stored by {@link #writeString}: length bytes up to the first NUL, as UTF-8.
   *
   * @param address 0..2031
   * @param length the number of bytes
   * @param password the read password
   */
  public String readString(int address, int length, Password password) {
    short a = toShort(address, "address");
    need(password);
    Pointer out = output(length);
    rc(lib().YReadString(out, a, length, password.word1(), password.word2(), path),
        "YReadString");
    return string(out, Math.max(length, 0));
  }

  /**
   * Writes the text's UTF-8 bytes (no NUL, no length) at address.
   *
   * @param address 0..2031
   * @param value the text
   * @param password the write password
   */
  public void writeString(int address, String value, Password password) {
    text(value, "text");
    short a = toShort(address, "address");
    need(password);
    rc(lib().YWriteString(value, a, password.word1(), password.word2(), path), "YWriteString");
  }

  /**
   * Replaces the read password, authorised by the current write password.
   *
   * @param writePassword the current write password
   * @param newPassword the new read password
   */
  public void setReadPassword(Password writePassword, Password newPassword) {
    need(writePassword);
    need(newPassword);
    rc(lib().SetReadPassword(writePassword.word1(), writePassword.word2(), newPassword.word1(),
        newPassword.word2(), path), "SetReadPassword");
  }

  /**
   * Replaces the write password, authorised by the current one.
   *
   * @param writePassword the current write password
   * @param newPassword the new write password
   */
  public void setWritePassword(Password writePassword, Password newPassword) {
    need(writePassword);
    need(newPassword);
    rc(lib().SetWritePassword(writePassword.word1(), writePassword.word2(), newPassword.word1(),
        newPassword.word2(), path), "SetWritePassword");
  }

  // ---- transform register

  private static int int32(long value) {
    if (value < Integer.MIN_VALUE || value > 0xFFFFFFFFL) {
      throw new IllegalArgumentException(value + " does not fit 32 bits");
    }
    return (int) value;
  }

  /** The register's current answer, as an unsigned 32-bit number. */
  public long registerRead() {
    IntByReference answer = new IntByReference();
    rc(lib().sRead(answer, path), "sRead");
    return Integer.toUnsignedLong(answer.getValue());
  }

  /**
   * Writes value under the first (1) or second (2) command.
   *
   * @param value a 32-bit value, signed or unsigned
   * @param form 1 or 2
   */
  public void registerWrite(long value, int form) {
    int v = int32(value);
    switch (form) {
      case 1 -> rc(lib().sWrite(v, path), "sWrite");
      case 2 -> rc(lib().sWrite_2(v, path), "sWrite_2");
      default -> throw new IllegalArgumentException("a register write form is 1 or 2");
    }
  }

  /**
   * Writes value under command form 1..4 and returns the key's answer to it.
   *
   * @param value a 32-bit value, signed or unsigned
   * @param form 1..4
   */
  public long registerTransform(long value, int form) {
    int v = int32(value);
    IntByReference answer = new IntByReference();
    switch (form) {
      case 1 -> rc(lib().sWriteEx(v, answer, path), "sWriteEx");
      case 2 -> rc(lib().sWrite_2Ex(v, answer, path), "sWrite_2Ex");
      case 3 -> rc(lib().sWriteEx_New(v, answer, path), "sWriteEx_New");
      case 4 -> rc(lib().sWrite_2Ex_New(v, answer, path), "sWrite_2Ex_New");
      default -> throw new IllegalArgumentException("a register command form is 1..4");
    }
    return Integer.toUnsignedLong(answer.getValue());
  }

  // ---- block ciphers

  /**
   * Loads a cipher key given as up to 32 hex digits.
   *
   * @param keyText the key in hex
   * @param second the key's own cipher instead of TEA
   */
  public void loadCipherKey(String keyText, boolean second) {
    text(keyText, "a key text");
    if (second) {
      rc(lib().SetCal_New(keyText, path), "SetCal_New");
    } else {
      rc(lib().SetCal_2(keyText, path), "SetCal_2");
    }
  }

  /**
   * Loads a 16-byte cipher key.
   *
   * @param key the 16 bytes
   * @param second the key's own cipher instead of TEA
   */
  public void loadCipherKey(byte[] key, boolean second) {
    loadCipherKey(Host.bytesToHex(fixed(key, 16, "a cipher key")), second);
  }

  /**
   * One 8-byte block through the key's first (TEA) or second cipher.
   *
   * @param block 8 bytes
   * @param second the key's own cipher instead of TEA
   */
  public byte[] cipherBlock(byte[] block, boolean second) {
    fixed(block, 8, "a block");
    Pointer out = output(8);
    if (second) {
      rc(lib().Cal_New(block, out, path), "Cal_New");
    } else {
      rc(lib().Cal(block, out, path), "Cal");
    }
    return Buffers.bytes(out, 8);
  }

  /**
   * The text with its NUL encrypted block by block, as hex digits; the bytes after the last
   * whole 8-byte block stay in the clear.
   *
   * @param value the text
   * @param second the key's own cipher instead of TEA
   */
  public String encryptString(String value, boolean second) {
    int count = Math.max(text(value, "text").length + 1, 8);
    int size = 2 * count + 1;
    Pointer out = output(size);
    if (second) {
      rc(lib().EncString_New(value, out, path), "EncString_New");
    } else {
      rc(lib().EncString(value, out, path), "EncString");
    }
    return string(out, size);
  }

  // ---- on-key SM2

  /** The key makes a new key pair (replacing its own) and hands it out. */
  public KeyPair generateKeyPair() {
    Pointer d = output(SM2_TEXT_SIZE);
    Pointer x = output(SM2_TEXT_SIZE);
    Pointer y = output(SM2_TEXT_SIZE);
    try {
      rc(lib().YT_GenKeyPair(d, x, y, path), "YT_GenKeyPair");
      return new KeyPair(string(d, SM2_TEXT_SIZE), string(x, SM2_TEXT_SIZE),
          string(y, SM2_TEXT_SIZE));
    } finally {
      Buffers.clear(d, SM2_TEXT_SIZE);
    }
  }

  /**
   * Stores a key pair and its 80-byte user block (zeros when null).
   *
   * @param privateKey d in hex
   * @param x X in hex
   * @param y Y in hex
   * @param userBlock 80 bytes, or null
   */
  public void storeKeyPair(String privateKey, String x, String y, byte[] userBlock) {
    text(privateKey, "a private key");
    text(x, "x");
    text(y, "y");
    if (userBlock != null) {
      fixed(userBlock, USER_BLOCK_SIZE, "a user block");
    }
    rc(lib().Set_SM2_KeyPair(privateKey, x, y, userBlock, path), "Set_SM2_KeyPair");
  }

  /** The public key the key holds and its user block. */
  public PublicKey publicKey() {
    Pointer x = output(SM2_TEXT_SIZE);
    Pointer y = output(SM2_TEXT_SIZE);
    Pointer block = output(USER_BLOCK_SIZE);
    rc(lib().Get_SM2_PubKey(x, y, block, path), "Get_SM2_PubKey");
    return new PublicKey(string(x, SM2_TEXT_SIZE), string(y, SM2_TEXT_SIZE),
        Buffers.bytes(block, USER_BLOCK_SIZE));
  }

  /**
   * Replaces the key's PIN; both up to 16 bytes, sent zero-filled.
   *
   * @param currentPin the PIN now
   * @param newPin the PIN from now on
   */
  public void setPin(String currentPin, String newPin) {
    byte[] current = pin(currentPin);
    byte[] next = null;
    try {
      next = pin(newPin);
      rc(lib().YtSetPin(current, next, path), "YtSetPin");
    } finally {
      Buffers.clear(current);
      Buffers.clear(next);
    }
  }

  /**
   * The key's signature of message, 128 hex digits (r then s).
   *
   * @param message the message (its UTF-8 bytes are signed)
   * @param keyPin the PIN, up to 16 bytes
   * @param second the key's second sign command
   */
  public String sign(String message, String keyPin, boolean second) {
    text(message, "a message");
    byte[] p = pin(keyPin);
    try {
      Pointer out = output(SIGNATURE_SIZE);
      if (second) {
        rc(lib().YtSign_2(message, out, p, path), "YtSign_2");
      } else {
        rc(lib().YtSign(message, out, p, path), "YtSign");
      }
      return string(out, SIGNATURE_SIZE);
    } finally {
      Buffers.clear(p);
    }
  }

  /**
   * True when the key finds the signature valid (its verdict byte is 1), false otherwise.
   *
   * @param signerId the signer's ID
   * @param message the message
   * @param x the public key's X
   * @param y the public key's Y
   * @param signature 128 hex digits
   */
  public boolean verify(String signerId, String message, String x, String y, String signature) {
    text(signerId, "a signer id");
    text(message, "a message");
    text(x, "x");
    text(y, "y");
    text(signature, "a signature");
    IntByReference verdict = new IntByReference();
    rc(lib().YtVerfiy(signerId, message, x, y, signature, verdict, path), "YtVerfiy");
    return verdict.getValue() == 1;
  }

  /**
   * The key encrypts bytes, 128 at a time, into ciphertexts 97 bytes longer each.
   *
   * @param plain the bytes
   */
  public byte[] encrypt(byte[] plain) {
    byte[] source = binary(plain, "plain");
    int n = plain.length;
    int size = n + SM2_OVERHEAD * pieces(n, KEY_ENCRYPT_PIECE);
    Pointer out = output(size);
    rc(lib().SM2_EncBuf(source, out, n, path), "SM2_EncBuf");
    return Buffers.bytes(out, size);
  }

  /**
   * The key decrypts what {@link #encrypt} gave, behind the PIN.
   *
   * @param cipher the ciphertexts
   * @param keyPin the PIN
   */
  public byte[] decrypt(byte[] cipher, String keyPin) {
    byte[] source = binary(cipher, "cipher");
    int n = cipher.length;
    int size = Math.max(n - SM2_OVERHEAD * pieces(n, KEY_DECRYPT_PIECE), 0);
    byte[] p = pin(keyPin);
    try {
      Pointer out = output(size);
      rc(lib().SM2_DecBuf(source, out, n, p, path), "SM2_DecBuf");
      return Buffers.bytes(out, size);
    } finally {
      Buffers.clear(p);
    }
  }

  /**
   * The key encrypts the text with its NUL; hex digits out.
   *
   * @param value the text
   */
  public String encryptText(String value) {
    int n = text(value, "text").length + 1;
    int size = 2 * (n + SM2_OVERHEAD * pieces(n, KEY_ENCRYPT_PIECE)) + 1;
    Pointer out = output(size);
    rc(lib().SM2_EncString(value, out, path), "SM2_EncString");
    return string(out, size);
  }

  /**
   * The text {@link #encryptText} encrypted.
   *
   * @param cipherText the hex text
   * @param keyPin the PIN
   */
  public String decryptText(String cipherText, String keyPin) {
    int size = text(cipherText, "a cipher text").length / 2 + 1; // more than the plaintext
    byte[] p = pin(keyPin);
    try {
      Pointer out = output(size);
      rc(lib().SM2_DecString(cipherText, out, p, path), "SM2_DecString");
      return string(out, size);
    } finally {
      Buffers.clear(p);
    }
  }
}
