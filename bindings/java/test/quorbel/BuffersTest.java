// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.sun.jna.Pointer;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.function.Executable;

/**
 * Every output the binding sizes, under guard bytes, fed texts whose UTF-8 bytes outnumber
 * their characters; arguments that cannot be sent refused before anything is sent.
 */
@Timeout(30)
class BuffersTest {
  static final String WIDE = "𝄞"; // four UTF-8 bytes, two UTF-16 units
  static final Password FACTORY = KeyTest.FACTORY;
  static final String PIN = KeyTest.FACTORY_PIN;
  static final Key KEY = new Key();
  static KeyPair host;
  static String hostCipher;
  static String keyCipher;

  // A valid C1 (130 digits) and 320 more characters: 225 bytes to decrypt in all, one whole
  // piece, 128 bytes out, from a text of 238 UTF-16 units.
  static String afterC1(String cipher) {
    return cipher.substring(0, 130) + "€".repeat(106) + "00";
  }

  @BeforeAll
  static void pairs() {
    host = Host.sm2Domain(Host::sm2GenerateKey);
    hostCipher = Host.sm2Domain(() -> Host.sm2EncryptString("a text", host.x(), host.y()));
    KEY.generateKeyPair();
    keyCipher = KEY.encryptText("a text");
  }

  @AfterEach
  void off() {
    Buffers.guards(false);
  }

  @Test
  void theGuardsSeeAWriteOneBytePastTheEnd() {
    Buffers.guards(true);
    // Three bytes make six digits and a NUL: seven bytes into six.
    Pointer small = Buffers.output(6);
    Quorbel.load().ByteArrayToHexString(new byte[] {1, 2, 3}, small, 3);
    assertThrows(IllegalStateException.class, () -> Buffers.check("ByteArrayToHexString"));
    Pointer enough = Buffers.output(7);
    Quorbel.load().ByteArrayToHexString(new byte[] {1, 2, 3}, enough, 3);
    Buffers.check("ByteArrayToHexString");
  }

  static Map<String, Executable> sizedCalls() {
    Map<String, Executable> calls = new LinkedHashMap<>();
    calls.put("bytesToHex", () -> Host.bytesToHex(new byte[100]));
    calls.put("hexToBytes", () -> Host.hexToBytes("€".repeat(40)));
    calls.put("hexToBytesEx", () -> Host.hexToBytesEx(WIDE.repeat(20)));
    calls.put("teaEncrypt", () -> Host.teaEncrypt(new byte[8], new byte[16]));
    calls.put("teaDecryptString", () -> Host.teaDecryptString("€".repeat(41), "FF"));
    calls.put("sm2GenerateKey", () -> Host.sm2Domain(Host::sm2GenerateKey));
    calls.put("sm2Z", () -> Host.sm2Z(WIDE.repeat(10), host.x(), host.y()));
    calls.put("sm3MessageHash", () -> Host.sm3MessageHash(WIDE.repeat(10)));
    calls.put("sm2E", () -> Host.sm2E(new byte[32], new byte[32]));
    calls.put("sm2Sign", () -> Host.sm2Domain(() -> Host.sm2Sign("id", WIDE, host.privateKey())));
    calls.put("sm2Encrypt", () -> Host.sm2Domain(() -> Host.sm2Encrypt(new byte[300], host.x(),
        host.y())));
    calls.put("sm2Decrypt", () -> Host.sm2Domain(() -> Host.sm2Decrypt(
        Host.sm2Encrypt(WIDE.getBytes(StandardCharsets.UTF_8), host.x(), host.y()),
        host.privateKey())));
    calls.put("sm2EncryptString", () -> Host.sm2Domain(() -> Host.sm2EncryptString(
        WIDE.repeat(100), host.x(), host.y())));
    calls.put("sm2DecryptString", () -> Host.sm2Domain(() -> Host.sm2DecryptString(
        afterC1(hostCipher), host.privateKey())));
    calls.put("sm2DecryptStringWhole", () -> Host.sm2Domain(() -> Host.sm2DecryptString(
        hostCipher, host.privateKey())));
    calls.put("hidKeys", Key::hidKeys);
    calls.put("keyDisks", Key::keyDisks);
    calls.put("chipId", KEY::chipId);
    calls.put("read", () -> KEY.read(0, 300, FACTORY));
    calls.put("readString", () -> KEY.readString(0, 300, FACTORY));
    calls.put("cipherBlock", () -> KEY.cipherBlock(new byte[8], false));
    calls.put("encryptString", () -> KEY.encryptString("€".repeat(30), false));
    calls.put("encryptStringSecond", () -> KEY.encryptString(WIDE.repeat(30), true));
    calls.put("generateKeyPair", () -> new Key(Key.hidKeys().get(1)).generateKeyPair());
    calls.put("publicKey", KEY::publicKey);
    calls.put("sign", () -> KEY.sign(WIDE.repeat(10), PIN, false));
    calls.put("encrypt", () -> KEY.encrypt(new byte[300]));
    calls.put("decrypt", () -> KEY.decrypt(KEY.encrypt(new byte[300]), PIN));
    calls.put("encryptText", () -> KEY.encryptText(WIDE.repeat(50)));
    calls.put("decryptText", () -> KEY.decryptText(afterC1(keyCipher), PIN));
    calls.put("decryptTextWhole", () -> KEY.decryptText(keyCipher, PIN));
    return calls;
  }

  @TestFactory
  Stream<DynamicTest> sizedOutputsUnderGuardBytes() {
    return sizedCalls().entrySet().stream().map(entry -> DynamicTest.dynamicTest(entry.getKey(),
        () -> {
          Buffers.guards(true);
          try {
            entry.getValue().execute();
          } catch (QuorbelException answered) {
            // an answer of the library; a damaged guard is an IllegalStateException
          } finally {
            Buffers.guards(false);
          }
        }));
  }

  @Test
  void argumentsThatCannotBeSentAreRefused() {
    Executable[] cases = {
      () -> Host.bytesToHex(null),
      () -> Host.hexToBytes(null),
      () -> new Key(null),
      () -> KEY.read(0, 1, null),
      () -> KEY.write(0, null, FACTORY),
      () -> KEY.write(70000, new byte[1], FACTORY),
      () -> KEY.read(0, 40000, FACTORY),
      () -> KEY.writeString(0, null, FACTORY),
      () -> KEY.sign("message", null, false),
      () -> KEY.sign("message", "0".repeat(17), false),
      () -> KEY.encrypt(null),
      () -> KEY.registerWrite(1L << 32, 1),
      () -> KEY.storeKeyPair("1", "2", "3", new byte[79]),
      () -> Host.teaEncrypt(new byte[7], new byte[16]),
      () -> Host.sm2Encrypt(null, "x", "y"),
      () -> Host.sm3MessageHash("a\0b"),
      () -> Password.parse("FFFFFFFF"),
    };
    for (Executable body : cases) {
      assertThrows(IllegalArgumentException.class, body);
    }
  }

  @Test
  void aPinThatCannotBeSentFiveTimesDoesNotLockThePin() {
    for (int i = 0; i < 5; i++) {
      assertThrows(IllegalArgumentException.class, () -> KEY.sign("hello", "1".repeat(17), false));
    }
    assertEquals(128, KEY.sign("hello", PIN, false).length());
  }

  @Test
  void aNullWhereDataBelongsWritesNothing() {
    KEY.write(40, "kept!".getBytes(StandardCharsets.US_ASCII), FACTORY);
    assertThrows(IllegalArgumentException.class, () -> KEY.write(40, null, FACTORY));
    assertArrayEquals("kept!".getBytes(StandardCharsets.US_ASCII), KEY.read(40, 5, FACTORY));
  }
}
