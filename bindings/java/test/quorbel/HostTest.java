// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.security.SecureRandom;
import java.util.HexFormat;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/** Host-side functions: hex text, TEA, SM3 and SM2. */
@Timeout(20)
class HostTest {
  static final String SIGNER = "1234567812345678";
  static final SecureRandom RANDOM = new SecureRandom();

  static byte[] random(int n) {
    byte[] bytes = new byte[n];
    RANDOM.nextBytes(bytes);
    return bytes;
  }

  /** TEA, 32 cycles, words least significant byte first: the tests' own. */
  static byte[] referenceTea(byte[] block, byte[] key) {
    ByteBuffer b = ByteBuffer.wrap(block).order(ByteOrder.LITTLE_ENDIAN);
    ByteBuffer k = ByteBuffer.wrap(key).order(ByteOrder.LITTLE_ENDIAN);
    int y = b.getInt(0);
    int z = b.getInt(4);
    int sum = 0;
    for (int i = 0; i < 32; i++) {
      sum += 0x9E3779B9;
      y += ((z << 4) + k.getInt(0)) ^ (z + sum) ^ ((z >>> 5) + k.getInt(4));
      z += ((y << 4) + k.getInt(8)) ^ (y + sum) ^ ((y >>> 5) + k.getInt(12));
    }
    return ByteBuffer.allocate(8).order(ByteOrder.LITTLE_ENDIAN).putInt(y).putInt(z).array();
  }

  @BeforeAll
  static void domain() {
    Host.sm2Init();
  }

  @AfterAll
  static void release() {
    Host.sm2Release();
  }

  @Test
  void hexTextRoundTripsAndReadsAsTheLibraryReadsIt() {
    assertTrue(Host.isBound());
    for (String hex : new String[] {"", "00ABFF", "000102030405060708090A0B0C0D0E0F"}) {
      byte[] bytes = HexFormat.of().parseHex(hex);
      assertEquals(hex, Host.bytesToHex(bytes));
      assertArrayEquals(bytes, Host.hexToBytes(hex.toLowerCase()));
    }
    assertArrayEquals(new byte[] {(byte) 0xAB, 0x0C}, Host.hexToBytes("ABC"));
    assertArrayEquals(new byte[] {0x00, 0x10}, Host.hexToBytes("zz10"));
    assertEquals(16, Host.hexToBytesEx("11".repeat(20)).length);
    assertEquals("zwölf".getBytes(java.nio.charset.StandardCharsets.UTF_8).length + 1,
        Host.textLength("zwölf"));
  }

  @Test
  void teaOnTheHostIsTea() {
    byte[] key = random(16);
    byte[] block = random(8);
    byte[] sealed = Host.teaEncrypt(block, key);
    assertArrayEquals(referenceTea(block, key), sealed);
    assertArrayEquals(block, Host.teaDecrypt(sealed, key));
  }

  @Test
  void sm3OfTheStandardsFirstExample() {
    assertEquals("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0",
        Host.bytesToHex(Host.sm3MessageHash("abc")));
  }

  @Test
  void aSignatureVerifiesForItsMessageOnly() {
    KeyPair pair = Host.sm2GenerateKey();
    assertTrue((pair.privateKey() + pair.x() + pair.y()).matches("[0-9A-F]{192}"));
    String signature = Host.sm2Sign(SIGNER, "message", pair.privateKey());
    assertTrue(Host.sm2Verify(SIGNER, "message", pair.x(), pair.y(), signature));
    assertFalse(Host.sm2Verify(SIGNER, "other", pair.x(), pair.y(), signature));
    assertEquals(32, Host.sm2E(Host.sm2Z(SIGNER, pair.x(), pair.y()),
        Host.sm3MessageHash("message")).length);
  }

  @Test
  void encryptionRoundTripsAsBytesAndAsText() {
    KeyPair pair = Host.sm2GenerateKey();
    for (int size : new int[] {0, 1, 200}) {
      byte[] plain = random(size);
      byte[] cipher = Host.sm2Encrypt(plain, pair.x(), pair.y());
      assertEquals(size + 97, cipher.length);
      assertArrayEquals(plain, Host.sm2Decrypt(cipher, pair.privateKey()));
    }
    for (String text : new String[] {"", "zwölf", "𝄞".repeat(100)}) {
      String cipher = Host.sm2EncryptString(text, pair.x(), pair.y());
      assertEquals(text, Host.sm2DecryptString(cipher, pair.privateKey()));
    }
  }

  @Test
  void aFailingCallThrowsItsCode() {
    QuorbelException e =
        assertThrows(QuorbelException.class, () -> Host.sm2Sign(SIGNER, "message", "0"));
    assertEquals(ResultCode.RC_SM2_AFFINE, e.resultCode());
    assertEquals("SM2Sign", e.function());
  }
}
