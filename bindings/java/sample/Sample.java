// SPDX-License-Identifier: BSD-2-Clause
import java.nio.charset.StandardCharsets;
import quorbel.Host;
import quorbel.Key;
import quorbel.KeyPair;
import quorbel.Password;

/** The first key's identity, a signature made on it and checked on the host, and memory. */
public final class Sample {
  private Sample() {}

  public static void main(String[] args) {
    Key key = new Key();
    System.out.println("keys: " + String.join(" ", Key.hidKeys()));
    System.out.println("version: " + key.version() + ", chip: " + key.chipId());

    KeyPair pair = key.generateKeyPair();
    String signature = key.sign("hello", "0".repeat(16), false);
    boolean valid = Host.sm2Domain(
        () -> Host.sm2Verify("1234567812345678", "hello", pair.x(), pair.y(), signature));
    System.out.println("signature verified on the host: " + valid);

    Password factory = Password.parse("FFFFFFFF:FFFFFFFF");
    key.write(0, "hello".getBytes(StandardCharsets.UTF_8), factory);
    System.out.println("memory: " + new String(key.read(0, 5, factory), StandardCharsets.UTF_8));
  }
}
