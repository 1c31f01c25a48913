// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

/** The library cannot be loaded: neither {@code $QUORBEL_LIBRARY} nor the installed soname. */
public class LibraryNotFoundException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  LibraryNotFoundException(String message, Throwable cause) {
    super(message, cause);
  }
}
