// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.function.Executable;

/** Key calls against the run's own emulator daemon (run_tests.sh starts it). */
@Timeout(30)
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class KeyTest {
  static final Password FACTORY = new Password("FFFFFFFF", "FFFFFFFF");
  static final String FACTORY_PIN = "0".repeat(16);
  static final String SIGNER = "1234567812345678";
  static final Key KEY = new Key();
  static KeyPair pair;

  static String codeOf(Executable body) {
    return assertThrows(QuorbelException.class, body).name();
  }

  @BeforeAll
  static void generate() {
    pair = KEY.generateKeyPair();
  }

  @Test
  void discoveryListsBothHidKeysAndTheKeyDisk() {
    assertEquals(List.of("/dev/hidraw0", "/dev/hidraw1"), Key.hidKeys());
    assertEquals(List.of("\\\\.\\E:"), Key.keyDisks());
  }

  @Test
  void identityOfTheFactoryKeyByEachOfItsPaths() {
    StringBuilder chip = new StringBuilder();
    for (int i = 0; i < 16; i++) {
      chip.append(String.format("%02X", 0xC0 + i));
    }
    for (String path : new String[] {"", "/dev/hidraw0", "\\\\.\\E:"}) {
      Key key = new Key(path);
      assertEquals(0x23, key.version());
      assertEquals(0x06, key.versionEx());
      assertArrayEquals(new long[] {0x5152424CL, 1}, key.id());
      assertEquals(chip.toString(), key.chipId());
      key.reset();
    }
    assertEquals("RC_NO_KEY", codeOf(() -> new Key("/dev/null/none").version()));
  }

  @Test
  void memoryAndTextRoundTrips() {
    byte[] long_ = new byte[512];
    Arrays.fill(long_, (byte) 0x5A);
    Object[][] cases = {{0, new byte[] {1}}, {5, long_}, {2031 - 19, new byte[20]}};
    for (Object[] c : cases) {
      byte[] data = (byte[]) c[1];
      KEY.write((Integer) c[0], data, FACTORY);
      assertArrayEquals(data, KEY.read((Integer) c[0], data.length, Password.parse("FFFFFFFF:FFFFFFFF")));
    }
    KEY.writeString(100, "zwölf", FACTORY);
    assertEquals("zwölf",
        KEY.readString(100, "zwölf".getBytes(StandardCharsets.UTF_8).length, FACTORY));
  }

  @Test
  void rangesAndPasswordsTheKeyRefuses() {
    Password wrong = new Password("00000000", "00000000");
    Object[][] cases = {
      {(Executable) () -> KEY.read(-1, 4, FACTORY), "RC_ADDRESS_RANGE"},
      {(Executable) () -> KEY.read(2030, 20, FACTORY), "RC_ADDRESS_RANGE"},
      {(Executable) () -> KEY.write(2030, new byte[5], FACTORY), "RC_ADDRESS_RANGE"},
      {(Executable) () -> KEY.readString(2030, 5, FACTORY), "RC_STRING_RANGE"},
      {(Executable) () -> KEY.writeString(2030, "12345", FACTORY), "RC_STRING_RANGE"},
      {(Executable) () -> KEY.read(0, 4, wrong), "RC_READ_REFUSED"},
      {(Executable) () -> KEY.write(0, new byte[4], wrong), "RC_COMMAND_REFUSED"},
    };
    for (Object[] c : cases) {
      assertEquals(c[1], codeOf((Executable) c[0]));
    }
  }

  @Test
  void passwordChangeAndBack() {
    Password other = Password.parse("12345678:9ABCDEF0");
    KEY.setWritePassword(FACTORY, other);
    try {
      assertEquals("RC_COMMAND_REFUSED", codeOf(() -> KEY.write(0, new byte[1], FACTORY)));
      KEY.write(0, new byte[1], other);
    } finally {
      KEY.setWritePassword(other, FACTORY);
    }
  }

  @Test
  void registerFormsGiveUnsignedAnswers() {
    KEY.registerWrite(0xFFFFFFFFL, 1);
    for (int form = 1; form <= 4; form++) {
      long answer = KEY.registerTransform(0x80000000L, form);
      assertTrue(answer >= 0 && answer <= 0xFFFFFFFFL);
    }
    assertThrows(IllegalArgumentException.class, () -> KEY.registerTransform(1, 5));
  }

  @Test
  void theFirstCipherIsTheHostTea() {
    byte[] raw = java.util.HexFormat.of().parseHex("0123456789ABCDEFFEDCBA9876543210");
    KEY.loadCipherKey("0123456789ABCDEFFEDCBA9876543210", false);
    byte[] block = "ABCDEFGH".getBytes(StandardCharsets.US_ASCII);
    assertArrayEquals(HostTest.referenceTea(block, raw), KEY.cipherBlock(block, false));
    KEY.loadCipherKey(raw, false);
    String hex = KEY.encryptString("a text longer than one block", false);
    assertEquals("a text longer than one block",
        Host.teaDecryptString(hex, "0123456789ABCDEFFEDCBA9876543210"));
  }

  @Test
  void theGeneratedPublicKeyIsKept() {
    assertEquals(new PublicKey(pair.x(), pair.y(), new byte[80]), KEY.publicKey());
  }

  @Test
  void aSignatureVerifiesOnTheKeyAndOnTheHost() {
    Host.sm2Domain(() -> {
      for (boolean second : new boolean[] {false, true}) {
        String signature = KEY.sign("message", FACTORY_PIN, second);
        assertTrue(KEY.verify(SIGNER, "message", pair.x(), pair.y(), signature));
        assertFalse(KEY.verify(SIGNER, "other", pair.x(), pair.y(), signature));
        assertTrue(Host.sm2Verify(SIGNER, "message", pair.x(), pair.y(), signature));
      }
      return null;
    });
  }

  @Test
  void aWrongPinIsRefusedAShortOneZeroFilledALongOneNotSent() {
    assertEquals("RC_PIN_REFUSED", codeOf(() -> KEY.sign("message", "1".repeat(16), false)));
    assertEquals("RC_PIN_REFUSED", codeOf(() -> KEY.sign("message", "0".repeat(15), false)));
    assertThrows(IllegalArgumentException.class, () -> KEY.sign("m", "0".repeat(17), false));
    KEY.setPin(FACTORY_PIN, "1234");
    try {
      assertEquals(128, KEY.sign("message", "1234", false).length());
    } finally {
      KEY.setPin("1234", FACTORY_PIN);
    }
  }

  @Test
  void aStoredPairKeepsItsUserBlock() {
    Key spare = new Key(Key.hidKeys().get(1));
    KeyPair soft = Host.sm2Domain(Host::sm2GenerateKey);
    byte[] block = new byte[80];
    for (int i = 0; i < 80; i++) {
      block[i] = (byte) i;
    }
    spare.storeKeyPair(soft.privateKey(), soft.x(), soft.y(), block);
    assertEquals(new PublicKey(soft.x(), soft.y(), block), spare.publicKey());
    assertEquals("RC_STATUS_MARK",
        codeOf(() -> spare.storeKeyPair(soft.privateKey(), soft.y(), soft.x(), null)));
  }

  @Test
  void encryptionOnTheKeyRoundTrips() {
    for (int size : new int[] {0, 1, 127, 128, 129, 300}) {
      byte[] plain = new byte[size];
      for (int i = 0; i < size; i++) {
        plain[i] = (byte) (i * 13);
      }
      byte[] cipher = KEY.encrypt(plain);
      assertEquals(size + 97 * ((size + 127) / 128), cipher.length);
      assertArrayEquals(plain, KEY.decrypt(cipher, FACTORY_PIN));
      if (size > 0 && size <= 128) {
        assertArrayEquals(plain,
            Host.sm2Domain(() -> Host.sm2Decrypt(cipher, pair.privateKey())));
      }
    }
    for (String text : new String[] {"", "short", "x".repeat(127), "zwölf".repeat(60)}) {
      assertEquals(text, KEY.decryptText(KEY.encryptText(text), FACTORY_PIN));
    }
  }

  @Test
  @Order(Integer.MAX_VALUE)
  void keyDiskWriteProtection() {
    assertFalse(Key.isReadOnly("E:"));
    new Key("\\\\.\\E:").setDiskReadOnly();
    assertTrue(Key.isReadOnly("E:"));
    assertEquals("RC_NOT_KEY_DISK", codeOf(() -> Key.isReadOnly("\\\\.\\E:")));
  }
}
