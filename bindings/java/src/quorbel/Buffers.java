// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import com.sun.jna.Memory;
import com.sun.jna.Pointer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The native memory of the outputs this binding sizes, and the checks of the arguments it
 * passes. With guards on (a test's switch) every output sits between canary bytes that are
 * checked after each call, so that a size computed wrongly shows as an error instead of a
 * silent write past the end.
 */
final class Buffers {
  static final int GUARD = 32;
  static final byte CANARY = (byte) 0xA5;

  private static final ThreadLocal<List<Memory>> guarded = new ThreadLocal<>();

  private Buffers() {}

  /** Turns the guards on or off for the calling thread. */
  static void guards(boolean on) {
    guarded.set(on ? new ArrayList<>() : null);
  }

  /** Zeroed native memory of size bytes (at least one, so that it has an address). */
  static Pointer output(int size) {
    long n = Math.max(size, 1);
    List<Memory> list = guarded.get();
    if (list == null) {
      Memory memory = new Memory(n);
      memory.clear();
      return memory;
    }
    Memory whole = new Memory(n + 2L * GUARD);
    whole.setMemory(0, n + 2L * GUARD, CANARY);
    whole.setMemory(GUARD, n, (byte) 0);
    list.add(whole);
    return whole.share(GUARD, n);
  }

  /** After each call: fails when a guarded output's canaries were written. */
  static void check(String function) {
    List<Memory> list = guarded.get();
    if (list == null) {
      return;
    }
    boolean damaged = false;
    for (Memory whole : list) {
      long size = whole.size();
      for (int i = 0; i < GUARD; i++) {
        if (whole.getByte(i) != CANARY || whole.getByte(size - 1 - i) != CANARY) {
          damaged = true;
        }
      }
    }
    list.clear();
    if (damaged) {
      throw new IllegalStateException(function + " wrote outside the buffer this binding sized");
    }
  }

  /** Throws QuorbelException for a result code other than RC_OK, after the guard check. */
  static void rc(int code, String function) {
    check(function);
    if (code != 0) {
      throw new QuorbelException(code, function);
    }
  }

  static byte[] bytes(Pointer memory, int size) {
    return memory.getByteArray(0, Math.max(size, 0));
  }

  /** The NUL-terminated text at the start of memory of size bytes. */
  static String string(Pointer memory, int size) {
    byte[] all = memory.getByteArray(0, size);
    int end = 0;
    while (end < all.length && all[end] != 0) {
      end++;
    }
    return new String(all, 0, end, StandardCharsets.UTF_8);
  }

  /** Clears the memory of a secret. */
  static void clear(Pointer memory, int size) {
    memory.setMemory(0, Math.max(size, 1), (byte) 0);
  }

  static void clear(byte[] secret) {
    if (secret != null) {
      Arrays.fill(secret, (byte) 0);
    }
  }

  // ---- arguments

  /** A text's UTF-8 bytes without a NUL, as JNA passes it: every size is computed from these. */
  static byte[] text(String value, String what) {
    if (value == null) {
      throw new IllegalArgumentException(what + " must not be null");
    }
    if (value.indexOf('\0') >= 0) {
      throw new IllegalArgumentException(what + " must not contain a NUL character");
    }
    return value.getBytes(StandardCharsets.UTF_8);
  }

  static byte[] binary(byte[] value, String what) {
    if (value == null) {
      throw new IllegalArgumentException(what + " must not be null");
    }
    // JNA passes an empty array as a null pointer, which the library refuses; the length
    // argument beside it says that nothing is read.
    return value.length == 0 ? new byte[1] : value;
  }

  static byte[] fixed(byte[] value, int size, String what) {
    if (value == null || value.length != size) {
      throw new IllegalArgumentException(
          what + " must be exactly " + size + " bytes, not "
              + (value == null ? "null" : String.valueOf(value.length)));
    }
    return value;
  }

  static short toShort(int value, String what) {
    if (value < Short.MIN_VALUE || value > Short.MAX_VALUE) {
      throw new IllegalArgumentException(what + " " + value + " does not fit a 16-bit number");
    }
    return (short) value;
  }

  /** A PIN as the tool takes it: up to 16 bytes, zero-filled to the 16 bytes sent. */
  static byte[] pin(byte[] value) {
    if (value == null || value.length > 16) {
      throw new IllegalArgumentException(
          "a PIN is at most 16 bytes, not " + (value == null ? "null" : value.length));
    }
    return Arrays.copyOf(value, 16);
  }

  static byte[] pin(String value) {
    byte[] bytes = text(value, "a PIN");
    try {
      return pin(bytes);
    } finally {
      clear(bytes);
    }
  }

  static int pieces(int n, int piece) {
    return (n + piece - 1) / piece;
  }
}
