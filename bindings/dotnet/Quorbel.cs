// SPDX-License-Identifier: BSD-2-Clause
// P/Invoke declarations of every Quorbel export, with the buffer sizes each output needs.
// Texts go in as ANSI strings; every output text is a byte[] of the size stated (see
// Native.Text to read one). Results are 0 (ResultCode.RC_OK) or a negative ResultCode.
//
// The library is bound as "quorbel". .NET resolves it by its own probing (quorbel.dll,
// libquorbel.so: a NuGet package's runtimes/<rid>/native, the application's folder), then
// $QUORBEL_LIBRARY, then the installed soname libquorbel.so.6; under mono, Quorbel.dll.config
// maps it to libquorbel.so.6. Run with LD_LIBRARY_PATH=<libdir>/quorbel-emu for the emulator.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Runtime.Serialization;
using System.Text;

namespace Quorbel
{
    public static class Sizes
    {
        public const int FindPortPath = 260;   // FindPort: the device path with its NUL
        public const int FindUPath = 8;        // FindU: "\\.\E:" with its NUL, 8 cleared
        public const int ChipId = 33;          // GetChipID: 32 hex digits and a NUL
        public const int Sm2Text = 65;         // a private key or coordinate: 64 digits and a NUL
        public const int Signature = 129;      // r then s: 128 digits and a NUL
        public const int UserBlock = 80;       // the key pair's user block
        public const int Pin = 16;             // a PIN, sent as exactly these bytes
        public const int Block = 8;            // a cipher block
        public const int CipherKey = 16;       // a TEA key
        public const int Digest = 32;          // Z, H, e
        public const int Sm2Overhead = 97;     // C1 (65) and C3 (32) of one SM2 ciphertext

        static int Pieces(int length, int piece) { return (length + piece - 1) / piece; }

        /// <summary>The bytes a string becomes as the library's text (without its NUL), which
        /// is what every size below counts, never string.Length: UTF-8, as the runtime
        /// marshals an ANSI string outside Windows; on Windows the ANSI code page's bytes,
        /// never more than these.</summary>
        public static int TextBytes(string text) { return text == null ? 0 : Encoding.UTF8.GetByteCount(text); }

        /// <summary>ByteArrayToHexString: 2 * count digits and a NUL.</summary>
        public static int HexText(int count) { return 2 * count + 1; }
        /// <summary>HexStringToByteArray, DecString: (strlen(text) + 1) / 2 bytes, of a text
        /// of textBytes bytes (TextBytes).</summary>
        public static int FromHex(int textBytes) { return (textBytes + 1) / 2; }
        /// <summary>FromHex of the text as sent.</summary>
        public static int FromHex(string text) { return FromHex(TextBytes(text)); }
        /// <summary>EncString, EncString_New for a text of textBytes bytes (TextBytes).</summary>
        public static int EncString(int textBytes) { return 2 * Math.Max(textBytes + 1, 8) + 1; }
        /// <summary>EncString of the text as sent.</summary>
        public static int EncString(string text) { return EncString(TextBytes(text)); }
        /// <summary>SM2Enc: length + 97 bytes.</summary>
        public static int Sm2Cipher(int length) { return length + Sm2Overhead; }
        /// <summary>SM2EncString and SM2_EncString for a text of textBytes bytes (TextBytes).</summary>
        public static int Sm2CipherText(int textBytes)
        {
            int n = textBytes + 1;
            return 2 * (n + Sm2Overhead * Pieces(n, 128)) + 1;
        }
        /// <summary>Sm2CipherText of the text as sent.</summary>
        public static int Sm2CipherText(string text) { return Sm2CipherText(TextBytes(text)); }
        /// <summary>SM2_EncBuf: length + 97 bytes for every piece of 128.</summary>
        public static int KeyCipher(int length) { return length + Sm2Overhead * Pieces(length, 128); }
        /// <summary>SM2_DecBuf: length - 97 bytes for every piece of 225.</summary>
        public static int KeyPlain(int length) { return Math.Max(length - Sm2Overhead * Pieces(length, 225), 0); }
        /// <summary>SM2DecString, SM2_DecString: at most strlen(text) / 2 bytes, of a text of
        /// textBytes bytes (TextBytes).</summary>
        public static int PlainFromCipherText(int textBytes) { return textBytes / 2 + 1; }
        /// <summary>PlainFromCipherText of the text as sent.</summary>
        public static int PlainFromCipherText(string cipherText) { return PlainFromCipherText(TextBytes(cipherText)); }
    }

    /// <summary>A Quorbel call gave a result other than RC_OK.</summary>
    [Serializable]
    public class QuorbelException : Exception
    {
        /// <summary>The result code; RC_OK when the exception was made without one.</summary>
        public ResultCode Code { get; private set; }
        /// <summary>The export that gave the code, or "".</summary>
        public string Function { get; private set; }
        /// <summary>The line a person can act on.</summary>
        public string Hint { get { return ResultCodes.Hint((int)Code); } }

        public QuorbelException() : this("a Quorbel call failed") { }
        public QuorbelException(string message) : base(message) { Function = ""; }
        public QuorbelException(string message, Exception inner) : base(message, inner) { Function = ""; }
        public QuorbelException(ResultCode code, string function)
            : base((string.IsNullOrEmpty(function) ? "" : function + ": ") + ResultCodes.Name((int)code) +
                   " (" + (int)code + "): " + ResultCodes.Hint((int)code))
        {
            Code = code;
            Function = function ?? "";
        }
        public QuorbelException(int code, string function) : this((ResultCode)code, function) { }

#if !NET8_0_OR_GREATER
        protected QuorbelException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Code = (ResultCode)info.GetInt32("Code");
            Function = info.GetString("Function") ?? "";
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Code", (int)Code);
            info.AddValue("Function", Function);
        }
#endif
    }

    public static class Native
    {
        const string Library = "quorbel";
        const CallingConvention Cdecl = CallingConvention.Cdecl;
        const CharSet Ansi = CharSet.Ansi;

#if NETCOREAPP3_0_OR_GREATER
        static Native()
        {
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, Resolve);
        }

        // After .NET's own probing: an explicit $QUORBEL_LIBRARY, then the soname that the
        // runtime package installs without the development link libquorbel.so.
        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != Library) return IntPtr.Zero;
            IntPtr handle;
            string chosen = Environment.GetEnvironmentVariable("QUORBEL_LIBRARY");
            if (!string.IsNullOrEmpty(chosen)) return NativeLibrary.Load(chosen);
            if (NativeLibrary.TryLoad(name, assembly, searchPath, out handle)) return handle;
            if (!OnWindows && NativeLibrary.TryLoad("libquorbel.so.6", out handle)) return handle;
            return IntPtr.Zero;
        }
#endif

        /// <summary>Throws QuorbelException unless rc is RC_OK.</summary>
        public static void Check(int rc, string function)
        {
            if (rc != (int)ResultCode.RC_OK) throw new QuorbelException(rc, function);
        }

        /// <summary>The NUL-terminated text in a buffer.</summary>
        public static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.ASCII.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }

        static bool OnWindows { get { return Environment.OSVersion.Platform == PlatformID.Win32NT; } }

        // ---- frame and hexadecimal text
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int IsF();
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern IntPtr ByteArrayToHexString(byte[] input, byte[] output, int count);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int HexStringToByteArray(string text, byte[] output);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int HexStringToByteArrayEx(string text, byte[] output /* 16 */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int GetLen(string text);

        // ---- discovery and disk modes
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern int FindPort(int index, byte[] path /* Sizes.FindPortPath */);
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern int FindU(int index, byte[] path /* Sizes.FindUPath */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int IsUReadOnly(out int readOnly, string drive);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetHidOnly(int flag, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetUReadOnly(string keyPath);

        // ---- identity
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int NT_GetIDVersion(out int version, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int NT_GetVersionEx(out int version, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int GetID(out int id1, out int id2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int GetChipID(byte[] chipId /* Sizes.ChipId */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int ReSet(string keyPath);

        // ---- protected memory
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YRead(byte[] destination /* length */, short address, short length,
                                       string password1, string password2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YWrite(byte[] source, short address, short length,
                                        string password1, string password2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YReadString(byte[] destination /* length */, short address, int length,
                                             string password1, string password2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YWriteString(string text, short address, string password1,
                                              string password2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetReadPassword(string oldPassword1, string oldPassword2,
                                                 string newPassword1, string newPassword2, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetWritePassword(string oldPassword1, string oldPassword2,
                                                  string newPassword1, string newPassword2, string keyPath);

        // ---- transform register
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sRead(out int answer, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWrite(int value, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWrite_2(int value, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWriteEx(int value, out int answer, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWrite_2Ex(int value, out int answer, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWriteEx_New(int value, out int answer, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int sWrite_2Ex_New(int value, out int answer, string keyPath);

        // ---- block ciphers
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetCal_2(string keyText, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SetCal_New(string keyText, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int Cal(byte[] input /* 8 */, byte[] output /* 8 */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int Cal_New(byte[] input /* 8 */, byte[] output /* 8 */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int EncString(string text, byte[] output /* Sizes.EncString */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int EncString_New(string text, byte[] output /* Sizes.EncString */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern void EncBySoft([In, Out] byte[] block /* 8 */, byte[] key /* 16 */);
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern void DecBySoft([In, Out] byte[] block /* 8 */, byte[] key /* 16 */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern void DecString(string hexText, byte[] output /* Sizes.FromHex */, string keyText);

        // ---- software SM2 and SM3 (one thread at a time, between IniSM2 and ReleaseSM2)
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int IniSM2();
        [DllImport(Library, CallingConvention = Cdecl)] public static extern void ReleaseSM2();
        [DllImport(Library, CallingConvention = Cdecl)] public static extern void IniRnd();
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int GetRnd();
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern int SM2GenKeyBySoft(byte[] privateKey, byte[] publicX, byte[] publicY /* 65 each */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern void GetZ(string id, string x, string y, byte[] z /* 32 */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern void GetHashMsgValue(string message, byte[] hash /* 32 */);
        [DllImport(Library, CallingConvention = Cdecl)]
        public static extern void GetE(byte[] z, byte[] hash, byte[] e /* 32 each */);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2Sign(string id, string message, string unused,
                                         byte[] signature /* Sizes.Signature */, string privateKey);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2Verfiy(string id, string message, string x, string y, string signature);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2Enc(byte[] plain, int length, byte[] output /* Sizes.Sm2Cipher */,
                                        string x, string y);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2Dec(byte[] cipher, int length, byte[] output /* length - 97 */,
                                        string privateKey);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2EncString(string text, byte[] output /* Sizes.Sm2CipherText */,
                                              string x, string y);

        // SM2DecString is exported under its C++ decorated name only, which differs by platform.
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "_Z12SM2DecStringPcS_S_")]
        static extern int SM2DecStringLinux(byte[] cipherText, byte[] output, byte[] privateKey);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "?SM2DecString@@YAHPEAD00@Z")]
        static extern int SM2DecStringWindows(byte[] cipherText, byte[] output, byte[] privateKey);

        /// <summary>SM2DecString: output holds Sizes.PlainFromCipherText(cipherText) bytes
        /// (ArgumentException when it holds fewer). Its arguments are writable texts in C, so
        /// they travel as NUL-terminated copies, in the bytes any other text is sent as.</summary>
        public static int SM2DecString(string cipherText, byte[] output, string privateKey)
        {
            if (cipherText == null) throw new ArgumentNullException("cipherText");
            if (privateKey == null) throw new ArgumentNullException("privateKey");
            if (output == null || output.Length < Sizes.PlainFromCipherText(cipherText))
                throw new ArgumentException("output holds fewer than Sizes.PlainFromCipherText(cipherText) bytes", "output");
            byte[] cipher = Encoding.UTF8.GetBytes(cipherText + "\0");
            byte[] key = Encoding.UTF8.GetBytes(privateKey + "\0");
            try
            {
                return OnWindows ? SM2DecStringWindows(cipher, output, key)
                                 : SM2DecStringLinux(cipher, output, key);
            }
            finally
            {
                Array.Clear(key, 0, key.Length);
            }
        }

        // ---- on-key SM2
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YT_GenKeyPair(byte[] privateKey, byte[] x, byte[] y /* 65 each */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int Set_SM2_KeyPair(string privateKey, string x, string y,
                                                 byte[] userBlock /* 80, or null */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int Get_SM2_PubKey(byte[] x, byte[] y /* 65 each */, byte[] userBlock /* 80 */,
                                                string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YtSetPin(byte[] currentPin, byte[] newPin /* 16 each */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YtSign(string message, byte[] signature /* 129 */, byte[] pin /* 16 */,
                                        string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YtSign_2(string message, byte[] signature /* 129 */, byte[] pin /* 16 */,
                                          string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int YtVerfiy(string id, string message, string x, string y, string signature,
                                          out int verdict, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2_EncBuf(byte[] plain, byte[] cipher /* Sizes.KeyCipher */, int length,
                                            string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2_DecBuf(byte[] cipher, byte[] plain /* Sizes.KeyPlain */, int length,
                                            byte[] pin /* 16 */, string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2_EncString(string text, byte[] cipherText /* Sizes.Sm2CipherText */,
                                               string keyPath);
        [DllImport(Library, CallingConvention = Cdecl, CharSet = Ansi)]
        public static extern int SM2_DecString(string cipherText, byte[] plain /* Sizes.PlainFromCipherText */,
                                               byte[] pin /* 16 */, string keyPath);

        // ---- the exported class: CQuorbel& CQuorbel::operator=(const CQuorbel&), which copies
        // nothing and returns self. A member function: self travels first, as on x64 it does.
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "_ZN8CQuorbelaSERKS_")]
        static extern IntPtr CQuorbelAssignLinux(IntPtr self, IntPtr other);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "??4CQuorbel@@QEAAAEAV0@AEBV0@@Z")]
        static extern IntPtr CQuorbelAssignWindows(IntPtr self, IntPtr other);

        public static IntPtr CQuorbelAssign(IntPtr self, IntPtr other)
        {
            return OnWindows ? CQuorbelAssignWindows(self, other) : CQuorbelAssignLinux(self, other);
        }
    }
}
