// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;

/** Which library is loaded, and what a missing one says. */
@Timeout(30)
class LoadingTest {
  /** Run in a JVM of its own: prints what the first call threw. */
  public static final class Probe {
    private Probe() {}

    public static void main(String[] args) {
      try {
        Host.isBound();
        System.out.println("bound");
      } catch (LibraryNotFoundException e) {
        System.out.println("LibraryNotFoundException " + e.getMessage());
      }
    }
  }

  // The jar or folder a class was loaded from (the console launcher loads the tests in a class
  // loader of its own, so java.class.path does not name them).
  private static String where(Class<?> type) throws Exception {
    return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
  }

  @Test
  void aLibraryThatCannotBeLoadedNamesQuorbelLibrary(@TempDir Path dir) throws Exception {
    Path missing = dir.resolve("libquorbel-none.so.6");
    ProcessBuilder builder = new ProcessBuilder(
        Path.of(System.getProperty("java.home"), "bin", "java").toString(),
        "-cp", String.join(java.io.File.pathSeparator, where(Key.class), where(Probe.class),
            where(com.sun.jna.Native.class)),
        Probe.class.getName());
    builder.environment().put("QUORBEL_LIBRARY", missing.toString());
    builder.redirectErrorStream(true);
    Process process = builder.start();
    String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertTrue(process.waitFor(20, TimeUnit.SECONDS));
    assertEquals(0, process.exitValue(), out);
    assertTrue(out.startsWith("LibraryNotFoundException "), out);
    assertTrue(out.contains("QUORBEL_LIBRARY") && out.contains(missing.toString()), out);
    assertTrue(!Files.exists(missing));
  }

  @Test
  void theLibraryIsTheOneQuorbelLibraryNames() {
    assertEquals(System.getenv("QUORBEL_LIBRARY"), Quorbel.libraryName());
    assertTrue(Host.isBound());
  }
}
