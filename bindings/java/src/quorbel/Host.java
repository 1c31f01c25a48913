// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static quorbel.Buffers.binary;
import static quorbel.Buffers.check;
import static quorbel.Buffers.fixed;
import static quorbel.Buffers.output;
import static quorbel.Buffers.pieces;
import static quorbel.Buffers.rc;
import static quorbel.Buffers.string;
import static quorbel.Buffers.text;

import com.sun.jna.Memory;
import com.sun.jna.Pointer;
import java.util.function.Supplier;

/**
 * The host-side functions: hex text, TEA, and SM2/SM3 in software. The SM2 functions share one
 * process-wide domain ({@link #sm2Init} .. {@link #sm2Release}): one thread at a time.
 */
public final class Host {
  private Host() {}

  private static Quorbel lib() {
    return Quorbel.load();
  }

  /** True when the library is loaded and answers IsF. */
  public static boolean isBound() {
    return lib().IsF() == 1;
  }

  /**
   * Two uppercase digits per byte.
   *
   * @param data the bytes
   */
  public static String bytesToHex(byte[] data) {
    binary(data, "data");
    if (data.length == 0) {
      return "";
    }
    int size = 2 * data.length + 1;
    Pointer out = output(size);
    lib().ByteArrayToHexString(data, out, data.length);
    check("ByteArrayToHexString");
    return string(out, size);
  }

  /**
   * The bytes of a hex text, read as the library reads it (an odd last digit is a byte).
   *
   * @param hex the text
   */
  public static byte[] hexToBytes(String hex) {
    int size = (text(hex, "a hex text").length + 1) / 2;
    Pointer out = output(size);
    lib().HexStringToByteArray(hex, out);
    check("HexStringToByteArray");
    return Buffers.bytes(out, size);
  }

  /**
   * As {@link #hexToBytes} over at most the first 32 digits.
   *
   * @param hex the text
   */
  public static byte[] hexToBytesEx(String hex) {
    int size = (Math.min(text(hex, "a hex text").length, 32) + 1) / 2;
    Pointer out = output(16);
    lib().HexStringToByteArrayEx(hex, out);
    check("HexStringToByteArrayEx");
    return Buffers.bytes(out, size);
  }

  /**
   * The text's length in UTF-8 bytes with its NUL (GetLen).
   *
   * @param value the text
   */
  public static int textLength(String value) {
    text(value, "text");
    return lib().GetLen(value);
  }

  // ---- TEA

  private interface Tea {
    void run(Pointer block, byte[] key);
  }

  private static byte[] tea(Tea function, String name, byte[] block, byte[] key) {
    fixed(block, 8, "a block");
    fixed(key, 16, "a key");
    Pointer out = output(8);
    out.write(0, block, 0, 8);
    function.run(out, key);
    check(name);
    return Buffers.bytes(out, 8);
  }

  /**
   * One 8-byte block under a 16-byte key, as the key's first cipher computes it.
   *
   * @param block 8 bytes
   * @param key 16 bytes
   */
  public static byte[] teaEncrypt(byte[] block, byte[] key) {
    return tea(lib()::EncBySoft, "EncBySoft", block, key);
  }

  /**
   * Undoes {@link #teaEncrypt}.
   *
   * @param block 8 bytes
   * @param key 16 bytes
   */
  public static byte[] teaDecrypt(byte[] block, byte[] key) {
    return tea(lib()::DecBySoft, "DecBySoft", block, key);
  }

  /**
   * Undoes {@link Key#encryptString} (first cipher) with the same key text.
   *
   * @param hexText the hex text
   * @param keyText the key in hex
   */
  public static String teaDecryptString(String hexText, String keyText) {
    int size = (text(hexText, "a hex text").length + 1) / 2;
    text(keyText, "a key text");
    Pointer out = output(size);
    lib().DecString(hexText, out, keyText);
    check("DecString");
    return string(out, Math.max(size, 1));
  }

  // ---- SM2 and SM3

  /** Builds the process-wide SM2 domain. */
  public static void sm2Init() {
    rc(lib().IniSM2(), "IniSM2");
  }

  /** Frees the SM2 domain. */
  public static void sm2Release() {
    lib().ReleaseSM2();
  }

  /**
   * Runs body between IniSM2 and ReleaseSM2.
   *
   * @param body what to run
   * @param <T> what it returns
   * @return what body returned
   */
  public static <T> T sm2Domain(Supplier<T> body) {
    sm2Init();
    try {
      return body.get();
    } finally {
      sm2Release();
    }
  }

  /** Seeds the random generator the host SM2 draws from (IniRnd). */
  public static void seedRandom() {
    lib().IniRnd();
  }

  /** One random byte, 0 to 255 (GetRnd). */
  public static int randomByte() {
    return lib().GetRnd();
  }

  /** A software key pair. */
  public static KeyPair sm2GenerateKey() {
    Pointer d = output(Key.SM2_TEXT_SIZE);
    Pointer x = output(Key.SM2_TEXT_SIZE);
    Pointer y = output(Key.SM2_TEXT_SIZE);
    try {
      rc(lib().SM2GenKeyBySoft(d, x, y), "SM2GenKeyBySoft");
      return new KeyPair(string(d, Key.SM2_TEXT_SIZE), string(x, Key.SM2_TEXT_SIZE),
          string(y, Key.SM2_TEXT_SIZE));
    } finally {
      Buffers.clear(d, Key.SM2_TEXT_SIZE);
    }
  }

  /**
   * Z, the 32-byte SM3 digest of the signer ID and the public key.
   *
   * @param signerId the signer's ID
   * @param x X in hex
   * @param y Y in hex
   */
  public static byte[] sm2Z(String signerId, String x, String y) {
    text(signerId, "a signer id");
    text(x, "x");
    text(y, "y");
    Pointer out = output(32);
    lib().GetZ(signerId, x, y, out);
    check("GetZ");
    return Buffers.bytes(out, 32);
  }

  /**
   * The 32-byte SM3 digest of the message's UTF-8 bytes.
   *
   * @param message the message
   */
  public static byte[] sm3MessageHash(String message) {
    text(message, "a message");
    Pointer out = output(32);
    lib().GetHashMsgValue(message, out);
    check("GetHashMsgValue");
    return Buffers.bytes(out, 32);
  }

  /**
   * e = SM3(Z || H), the digest an SM2 signature signs.
   *
   * @param z 32 bytes
   * @param messageHash 32 bytes
   */
  public static byte[] sm2E(byte[] z, byte[] messageHash) {
    fixed(z, 32, "Z");
    fixed(messageHash, 32, "a hash");
    Pointer out = output(32);
    lib().GetE(z, messageHash, out);
    check("GetE");
    return Buffers.bytes(out, 32);
  }

  /**
   * The SM2 signature of message, 128 hex digits.
   *
   * @param signerId the signer's ID
   * @param message the message
   * @param privateKey d in hex
   */
  public static String sm2Sign(String signerId, String message, String privateKey) {
    text(signerId, "a signer id");
    text(message, "a message");
    text(privateKey, "a private key");
    Pointer out = output(Key.SIGNATURE_SIZE);
    rc(lib().SM2Sign(signerId, message, null, out, privateKey), "SM2Sign");
    return string(out, Key.SIGNATURE_SIZE);
  }

  /**
   * True when the signature verifies, false when it does not; QuorbelException when a text
   * cannot be read or the key is not valid.
   *
   * @param signerId the signer's ID
   * @param message the message
   * @param x X in hex
   * @param y Y in hex
   * @param signature 128 hex digits
   */
  public static boolean sm2Verify(String signerId, String message, String x, String y,
      String signature) {
    text(signerId, "a signer id");
    text(message, "a message");
    text(x, "x");
    text(y, "y");
    text(signature, "a signature");
    int code = lib().SM2Verfiy(signerId, message, x, y, signature);
    if (code == ResultCode.RC_SM2_VERIFY.value()) {
      return false;
    }
    rc(code, "SM2Verfiy");
    return true;
  }

  /**
   * 04 || x1 || y1 || C2 || C3: 97 bytes more than plain.
   *
   * @param plain the bytes
   * @param x X in hex
   * @param y Y in hex
   */
  public static byte[] sm2Encrypt(byte[] plain, String x, String y) {
    byte[] source = binary(plain, "plain");
    text(x, "x");
    text(y, "y");
    int size = plain.length + Key.SM2_OVERHEAD;
    Pointer out = output(size);
    rc(lib().SM2Enc(source, plain.length, out, x, y), "SM2Enc");
    return Buffers.bytes(out, size);
  }

  /**
   * The plaintext of what {@link #sm2Encrypt} gave.
   *
   * @param cipher the ciphertext
   * @param privateKey d in hex
   */
  public static byte[] sm2Decrypt(byte[] cipher, String privateKey) {
    byte[] source = binary(cipher, "cipher");
    text(privateKey, "a private key");
    int size = Math.max(cipher.length - Key.SM2_OVERHEAD, 0);
    Pointer out = output(size);
    rc(lib().SM2Dec(source, cipher.length, out, privateKey), "SM2Dec");
    return Buffers.bytes(out, size);
  }

  /**
   * The text with its NUL, encrypted in pieces of 128 bytes, as hex digits.
   *
   * @param value the text
   * @param x X in hex
   * @param y Y in hex
   */
  public static String sm2EncryptString(String value, String x, String y) {
    int n = text(value, "text").length + 1;
    text(x, "x");
    text(y, "y");
    int size = 2 * (n + Key.SM2_OVERHEAD * pieces(n, Key.KEY_ENCRYPT_PIECE)) + 1;
    Pointer out = output(size);
    rc(lib().SM2EncString(value, out, x, y), "SM2EncString");
    return string(out, size);
  }

  /**
   * The text {@link #sm2EncryptString} encrypted.
   *
   * @param cipherText the hex text
   * @param privateKey d in hex
   */
  public static String sm2DecryptString(String cipherText, String privateKey) {
    Memory cipher = terminated(text(cipherText, "a cipher text"));
    byte[] d = text(privateKey, "a private key");
    Memory key = terminated(d);
    Buffers.clear(d);
    int size = (int) (cipher.size() - 1) / 2 + 1; // more than the plaintext can take
    Pointer out = output(size);
    try {
      rc(lib().SM2DecString(cipher, out, key), "SM2DecString");
      return string(out, size);
    } finally {
      Buffers.clear(key, (int) key.size());
    }
  }

  // The library takes SM2DecString's texts as writable: it is given copies.
  private static Memory terminated(byte[] bytes) {
    Memory memory = new Memory(bytes.length + 1L);
    memory.write(0, bytes, 0, bytes.length);
    memory.setByte(bytes.length, (byte) 0);
    return memory;
  }
}
