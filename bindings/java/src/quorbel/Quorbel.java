// SPDX-License-Identifier: BSD-2-Clause
package quorbel;

import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import java.util.Map;

/**
 * Every export of the Quorbel library, as {@code include/quorbel.h} declares it.
 *
 * <p>Types: {@code const char*} is a {@link String} (passed as UTF-8), {@code const unsigned
 * char*} a {@code byte[]}, a writable {@code char*} or {@code unsigned char*} a {@link Pointer}
 * to memory the caller sizes as the header says (a {@link com.sun.jna.Memory}), {@code int*} an
 * {@link IntByReference}. Results are the library's: 0 or a negative result code (see {@link
 * ResultCode}). {@link Key} and {@link Host} are the same calls with the buffers sized for the
 * caller and failures thrown as {@link QuorbelException}.
 *
 * <p>The library is {@code $QUORBEL_LIBRARY} when that is set (the caller's choice: whatever it
 * names is loaded into the process), else {@code libquorbel.so.6} ({@code quorbel.dll} on
 * Windows) as the system's loader finds it; {@code libquorbel-emu.so.6} works against the
 * {@code quorbel-emulator} daemon.
 */
public interface Quorbel extends Library {
  /** The decorated name SM2DecString is exported under (it is a C++ function). */
  String SM2_DEC_STRING_SYMBOL =
      Platform.isWindows() ? "?SM2DecString@@YAHPEAD00@Z" : "_Z12SM2DecStringPcS_S_";

  /** The library loaded when {@code QUORBEL_LIBRARY} is not set. */
  String DEFAULT_LIBRARY = Platform.isWindows() ? "quorbel.dll" : "libquorbel.so.6";

  /** The library to load: {@code $QUORBEL_LIBRARY} when set, else the installed soname. */
  static String libraryName() {
    String name = System.getenv("QUORBEL_LIBRARY");
    return name == null || name.isEmpty() ? DEFAULT_LIBRARY : name;
  }

  /**
   * The loaded library, every export bound, loaded on first use.
   *
   * @throws LibraryNotFoundException when the library cannot be loaded
   */
  static Quorbel load() {
    return Loader.library();
  }

  /** Holds the one loaded library. */
  final class Loader {
    private static Quorbel library;

    private Loader() {}

    static synchronized Quorbel library() {
      if (library == null) {
        String name = libraryName();
        Map<String, Object> options =
            Map.of(
                Library.OPTION_STRING_ENCODING, "UTF-8",
                Library.OPTION_FUNCTION_MAPPER,
                    (com.sun.jna.FunctionMapper)
                        (lib, method) ->
                            method.getName().equals("SM2DecString")
                                ? SM2_DEC_STRING_SYMBOL
                                : method.getName());
        try {
          library = Native.load(name, Quorbel.class, options);
          NativeLibrary.getInstance(name, options).getFunction(SM2_DEC_STRING_SYMBOL);
        } catch (UnsatisfiedLinkError error) {
          throw new LibraryNotFoundException(
              "the Quorbel library " + name + " cannot be loaded (" + error.getMessage()
                  + "); install it (Debian: libquorbel6), or set QUORBEL_LIBRARY to the"
                  + " library's path (libquorbel-emu.so.6 for the emulator)",
              error);
        }
      }
      return library;
    }
  }

  // ---- frame and hexadecimal text
  int IsF();
  Pointer ByteArrayToHexString(byte[] in, Pointer out, int count);
  int HexStringToByteArray(String text, Pointer out);
  int HexStringToByteArrayEx(String text, Pointer out);
  int GetLen(String text);

  // ---- discovery and disk modes
  int FindPort(int index, Pointer path);
  int FindU(int index, Pointer path);
  int IsUReadOnly(IntByReference readOnly, String drive);
  int SetHidOnly(int flag, String keyPath);
  int SetUReadOnly(String keyPath);

  // ---- identity
  int NT_GetIDVersion(IntByReference version, String keyPath);
  int NT_GetVersionEx(IntByReference version, String keyPath);
  int GetID(IntByReference id1, IntByReference id2, String keyPath);
  int GetChipID(Pointer chipId, String keyPath);
  int ReSet(String keyPath);

  // ---- protected memory
  int YRead(Pointer destination, short address, short length, String password1, String password2,
      String keyPath);
  int YWrite(byte[] source, short address, short length, String password1, String password2,
      String keyPath);
  int YReadString(Pointer destination, short address, int length, String password1,
      String password2, String keyPath);
  int YWriteString(String text, short address, String password1, String password2,
      String keyPath);
  int SetReadPassword(String oldPassword1, String oldPassword2, String newPassword1,
      String newPassword2, String keyPath);
  int SetWritePassword(String oldPassword1, String oldPassword2, String newPassword1,
      String newPassword2, String keyPath);

  // ---- transform register
  int sRead(IntByReference answer, String keyPath);
  int sWrite(int value, String keyPath);
  int sWrite_2(int value, String keyPath);
  int sWriteEx(int value, IntByReference answer, String keyPath);
  int sWrite_2Ex(int value, IntByReference answer, String keyPath);
  int sWriteEx_New(int value, IntByReference answer, String keyPath);
  int sWrite_2Ex_New(int value, IntByReference answer, String keyPath);

  // ---- block ciphers
  int SetCal_2(String keyText, String keyPath);
  int SetCal_New(String keyText, String keyPath);
  int Cal(byte[] input, Pointer output, String keyPath);
  int Cal_New(byte[] input, Pointer output, String keyPath);
  int EncString(String text, Pointer output, String keyPath);
  int EncString_New(String text, Pointer output, String keyPath);
  void EncBySoft(Pointer block, byte[] key);
  void DecBySoft(Pointer block, byte[] key);
  void DecString(String hexText, Pointer output, String keyText);

  // ---- software SM2 and SM3
  int IniSM2();
  void ReleaseSM2();
  void IniRnd();
  int GetRnd();
  int SM2GenKeyBySoft(Pointer privateKey, Pointer publicX, Pointer publicY);
  void GetZ(String id, String x, String y, Pointer z);
  void GetHashMsgValue(String message, Pointer hash);
  void GetE(byte[] z, byte[] hash, Pointer e);
  int SM2Sign(String id, String message, String unused, Pointer signature, String privateKey);
  int SM2Verfiy(String id, String message, String x, String y, String signature);
  int SM2Enc(byte[] plain, int length, Pointer out, String x, String y);
  int SM2Dec(byte[] cipher, int length, Pointer out, String privateKey);
  int SM2EncString(String text, Pointer out, String x, String y);
  /** Bound by its C++ decorated name, {@link #SM2_DEC_STRING_SYMBOL}. */
  int SM2DecString(Pointer cipherText, Pointer out, Pointer privateKey);

  // ---- on-key SM2
  int YT_GenKeyPair(Pointer privateKey, Pointer x, Pointer y, String keyPath);
  int Set_SM2_KeyPair(String privateKey, String x, String y, byte[] userBlock, String keyPath);
  int Get_SM2_PubKey(Pointer x, Pointer y, Pointer userBlock, String keyPath);
  int YtSetPin(byte[] currentPin, byte[] newPin, String keyPath);
  int YtSign(String message, Pointer signature, byte[] pin, String keyPath);
  int YtSign_2(String message, Pointer signature, byte[] pin, String keyPath);
  int YtVerfiy(String id, String message, String x, String y, String signature,
      IntByReference verdict, String keyPath);
  int SM2_EncBuf(byte[] plain, Pointer cipher, int length, String keyPath);
  int SM2_DecBuf(byte[] cipher, Pointer plain, int length, byte[] pin, String keyPath);
  int SM2_EncString(String text, Pointer cipherText, String keyPath);
  int SM2_DecString(String cipherText, Pointer plain, byte[] pin, String keyPath);
}
