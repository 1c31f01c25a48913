// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

/**
 * An SM2 key pair as 64-digit hex texts.
 *
 * @param privateKey d
 * @param x the public key's X
 * @param y the public key's Y
 */
public record KeyPair(String privateKey, String x, String y) {
  @Override
  public String toString() {
    return "KeyPair[x=" + x + ", y=" + y + "]";
  }
}
