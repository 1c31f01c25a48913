// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import java.util.Arrays;

/**
 * The public key a key holds and its 80-byte user block.
 *
 * @param x X as 64 hex digits
 * @param y Y as 64 hex digits
 * @param userBlock the 80 bytes stored with the pair
 */
public record PublicKey(String x, String y, byte[] userBlock) {
  @Override
  public boolean equals(Object other) {
    return other instanceof PublicKey that && x.equals(that.x) && y.equals(that.y)
        && Arrays.equals(userBlock, that.userBlock);
  }

  @Override
  public int hashCode() {
    return 31 * (31 * x.hashCode() + y.hashCode()) + Arrays.hashCode(userBlock);
  }
}
