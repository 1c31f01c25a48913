// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarFile;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/** The interface held to include/quorbel.h: every export, each argument's type. */
@Timeout(20)
class DeclarationsTest {
  static final Path SOURCE = Path.of(System.getenv("QUORBEL_SOURCE_DIR"));

  // The export table as "name returns type,type,..." lines, from tools/dev/export_table.py.
  static final String TABLE_LINES =
      "import json,subprocess,sys\n"
          + "for e in json.loads(subprocess.run([sys.executable, sys.argv[1]], check=True,"
          + " capture_output=True, text=True).stdout):\n"
          + "    print(e['name'], e['returns'].replace(' ', '_'),"
          + " ','.join(p['type'].replace(' ', '_') for p in e['params']), e['linkage'])\n";

  static List<String[]> exportTable() throws IOException, InterruptedException {
    Process process = new ProcessBuilder("python3", "-c", TABLE_LINES,
        SOURCE.resolve("tools/dev/export_table.py").toString()).start();
    String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertTrue(process.waitFor(10, TimeUnit.SECONDS));
    assertEquals(0, process.exitValue());
    List<String[]> table = new ArrayList<>();
    for (String line : out.split("\n")) {
      if (!line.isBlank()) {
        table.add(line.split(" ", -1));
      }
    }
    return table;
  }

  // The C types a Java type stands for: JNA passes a Pointer for either writable buffer.
  static String cTypes(Class<?> type) {
    if (type == int.class) {
      return "int";
    } else if (type == short.class) {
      return "short";
    } else if (type == void.class) {
      return "void";
    } else if (type == String.class) {
      return "const char*";
    } else if (type == byte[].class) {
      return "const unsigned char*";
    } else if (type == IntByReference.class) {
      return "int*";
    } else if (type == Pointer.class) {
      return "char*|unsigned char*";
    }
    return "unmapped " + type.getName();
  }

  static boolean stands(Class<?> type, String cType) {
    return List.of(cTypes(type).split("\\|")).contains(cType);
  }

  @Test
  void everyExportIsDeclaredWithTheHeadersTypes() throws Exception {
    Map<String, Method> declared = new TreeMap<>();
    for (Method method : Quorbel.class.getDeclaredMethods()) {
      if (!Modifier.isStatic(method.getModifiers())) {
        declared.put(method.getName(), method);
      }
    }
    List<String[]> table = exportTable();
    assertTrue(table.size() > 50, "the export table was read");
    for (String[] entry : table) {
      String name = entry[0];
      Method method = declared.remove(name);
      assertTrue(method != null, name + " is not declared");
      String returns = entry[1].replace('_', ' ');
      String[] params = entry[2].isEmpty() ? new String[0] : entry[2].split(",");
      assertTrue(stands(method.getReturnType(), returns),
          name + " returns " + returns + ", declared " + method.getReturnType().getName());
      Class<?>[] types = method.getParameterTypes();
      assertEquals(params.length, types.length, name + ": the number of arguments");
      for (int i = 0; i < params.length; i++) {
        String cType = params[i].replace('_', ' ');
        assertTrue(stands(types[i], cType), name + " argument " + (i + 1) + " is " + cType
            + " in the header, declared " + types[i].getName());
      }
    }
    assertEquals(Map.of(), declared, "declared but not in the header");
  }

  @Test
  void sm2DecStringIsBoundByItsCppName() throws Exception {
    List<String> cxx = new ArrayList<>();
    for (String[] entry : exportTable()) {
      if (entry[3].equals("C++")) {
        cxx.add(entry[0]);
      }
    }
    assertEquals(List.of("SM2DecString"), cxx);
    assertEquals("_Z12SM2DecStringPcS_S_", Quorbel.SM2_DEC_STRING_SYMBOL);
  }

  static List<Object[]> headerResultCodes() throws IOException {
    String text = Files.readString(SOURCE.resolve("include/quorbel_result_codes.h"));
    String body = text.substring(text.indexOf("#define QUORBEL_RESULT_CODES(X)"));
    body = body.substring(0, body.indexOf("\n\n")).replace("\\\n", " ");
    Matcher m = Pattern.compile("X\\((RC_\\w+),\\s*(-?\\d+),\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\)")
        .matcher(body);
    List<Object[]> codes = new ArrayList<>();
    while (m.find()) {
      codes.add(new Object[] {m.group(1), Integer.parseInt(m.group(2)),
          m.group(3).replace("\\\"", "\"")});
    }
    return codes;
  }

  @Test
  void theResultCodesAreTheHeadersTable() throws Exception {
    List<Object[]> header = headerResultCodes();
    assertTrue(header.size() > 30, "the header parsed");
    ResultCode[] mine = ResultCode.values();
    assertEquals(header.size(), mine.length);
    for (int i = 0; i < mine.length; i++) {
      assertEquals(List.of(header.get(i)),
          List.of(new Object[] {mine[i].name(), mine[i].value(), mine[i].hint()}));
    }
  }

  @Test
  void anExceptionCarriesCodeNameHintAndExport() {
    Object[][] cases = {{-92, "RC_NO_KEY"}, {-106, "RC_SM2_VERIFY"}, {-5, "RC_UNKNOWN"}};
    for (Object[] c : cases) {
      QuorbelException e = new QuorbelException((Integer) c[0], "GetID");
      assertEquals(List.of(c[0], c[1], "GetID"), List.of(e.code(), e.name(), e.function()));
      assertTrue(!e.hint().isEmpty() && e.getMessage().startsWith("GetID: " + c[1]));
    }
    assertEquals(ResultCode.RC_NO_KEY, new QuorbelException(-92, "GetID").resultCode());
  }

  @Test
  void theJarIsTheRelease() throws IOException {
    String cmake = Files.readString(SOURCE.resolve("CMakeLists.txt"));
    Matcher m = Pattern.compile("project\\(quorbel VERSION ([0-9.]+)").matcher(cmake);
    assertTrue(m.find());
    // The manifest of the jar Key was loaded from (the tests share its package, so the
    // package's own attributes may come from the tests' folder).
    Path jar = Path.of(URI.create(
        Key.class.getProtectionDomain().getCodeSource().getLocation().toString()));
    assertTrue(jar.toString().endsWith("quorbel.jar"), jar.toString());
    try (JarFile file = new JarFile(jar.toFile())) {
      assertEquals(m.group(1),
          file.getManifest().getMainAttributes().getValue("Implementation-Version"));
    }
  }
}
