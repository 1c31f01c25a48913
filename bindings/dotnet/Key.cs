// SPDX-License-Identifier: BSD-2-Clause
// The idiomatic layer over Native: buffers sized here, byte[] for bytes, hex text (string)
// where it is the value's own form (SM2 keys, coordinates, signatures, the chip identity),
// and a QuorbelException for every result other than RC_OK.
using System;
using System.Collections.Generic;
using System.Text;

namespace Quorbel
{
    /// <summary>The key's identity: bytes 0..3 and 4..7, most significant byte first.</summary>
    public struct KeyId
    {
        public uint High;
        public uint Low;
        public override string ToString() { return High.ToString("X8") + Low.ToString("X8"); }
    }

    /// <summary>A software or on-key SM2 key pair as 64-digit hex texts.</summary>
    public sealed class Sm2KeyPair
    {
        public string PrivateKey { get; internal set; }
        public string X { get; internal set; }
        public string Y { get; internal set; }
    }

    /// <summary>One key, named by its path: "" (the first HID key found), a path from
    /// Key.HidKeys(), or a key disk such as \\.\E: from Key.KeyDisks(). Every call finds the
    /// key anew; nothing is held open.</summary>
    public sealed class Key
    {
        public string Path { get; private set; }

        public Key() : this("") { }
        public Key(string path) { Path = path ?? ""; }

        static void Check(int rc, string function) { Native.Check(rc, function); }

        static List<string> Walk(Func<int, byte[], int> find, int size)
        {
            var found = new List<string>();
            for (;;)
            {
                byte[] path = new byte[size];
                if (find(found.Count, path) != (int)ResultCode.RC_OK) return found;
                found.Add(Native.Text(path));
            }
        }

        /// <summary>The HID keys' device paths, in the order of the system's walk.</summary>
        public static IList<string> HidKeys() { return Walk(Native.FindPort, Sizes.FindPortPath); }

        /// <summary>The key disks' paths, such as \\.\E:.</summary>
        public static IList<string> KeyDisks() { return Walk(Native.FindU, Sizes.FindUPath); }

        /// <summary>The PIN as the quorbel tool sends it: up to 16 characters, zero-filled.</summary>
        public static byte[] PinBytes(string pin)
        {
            byte[] text = Encoding.UTF8.GetBytes(pin ?? "");
            if (text.Length > Sizes.Pin) throw new ArgumentException("a PIN is at most 16 characters", "pin");
            byte[] field = new byte[Sizes.Pin];
            Array.Copy(text, field, text.Length);
            return field;
        }

        // "XXXXXXXX:XXXXXXXX", as the tool and the examples take a password.
        static string[] Words(string password)
        {
            string[] words = (password ?? "").Split(':');
            if (words.Length != 2) throw new ArgumentException("a password is XXXXXXXX:XXXXXXXX", "password");
            return words;
        }

        public int Version()
        {
            int version;
            Check(Native.NT_GetIDVersion(out version, Path), "NT_GetIDVersion");
            return version;
        }

        public KeyId Id()
        {
            int high, low;
            Check(Native.GetID(out high, out low, Path), "GetID");
            return new KeyId { High = unchecked((uint)high), Low = unchecked((uint)low) };
        }

        /// <summary>The 16-byte chip identity as 32 hex digits.</summary>
        public string ChipId()
        {
            byte[] chip = new byte[Sizes.ChipId];
            Check(Native.GetChipID(chip, Path), "GetChipID");
            return Native.Text(chip);
        }

        /// <summary>length bytes of the key's memory at address, under the read password.</summary>
        public byte[] Read(short address, short length, string readPassword)
        {
            string[] words = Words(readPassword);
            byte[] data = new byte[Math.Max((int)length, 1)];
            Check(Native.YRead(data, address, length, words[0], words[1], Path), "YRead");
            if (data.Length != length) Array.Resize(ref data, Math.Max((int)length, 0));
            return data;
        }

        public void Write(short address, byte[] data, string writePassword)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (data.Length > short.MaxValue) throw new ArgumentException("too long for the key's memory", "data");
            string[] words = Words(writePassword);
            Check(Native.YWrite(data, address, (short)data.Length, words[0], words[1], Path), "YWrite");
        }

        /// <summary>The key's signature of message (SM3 with the key's signer ID, then SM2), 128
        /// hex digits.</summary>
        public string Sign(string message, string pin)
        {
            byte[] signature = new byte[Sizes.Signature];
            byte[] field = PinBytes(pin);
            try { Check(Native.YtSign(message, signature, field, Path), "YtSign"); }
            finally { Array.Clear(field, 0, field.Length); }
            return Native.Text(signature);
        }

        /// <summary>True when the key finds the signature valid.</summary>
        public bool Verify(string signerId, string message, string x, string y, string signature)
        {
            int verdict;
            Check(Native.YtVerfiy(signerId, message, x, y, signature, out verdict, Path), "YtVerfiy");
            return verdict != 0;
        }

        public Sm2KeyPair PublicKey()
        {
            byte[] x = new byte[Sizes.Sm2Text], y = new byte[Sizes.Sm2Text], block = new byte[Sizes.UserBlock];
            Check(Native.Get_SM2_PubKey(x, y, block, Path), "Get_SM2_PubKey");
            return new Sm2KeyPair { PrivateKey = "", X = Native.Text(x), Y = Native.Text(y) };
        }

        /// <summary>The key encrypts bytes for its own public key.</summary>
        public byte[] Encrypt(byte[] plain)
        {
            byte[] cipher = new byte[Math.Max(Sizes.KeyCipher(plain.Length), 1)];
            Check(Native.SM2_EncBuf(plain, cipher, plain.Length, Path), "SM2_EncBuf");
            if (cipher.Length != Sizes.KeyCipher(plain.Length)) Array.Resize(ref cipher, Sizes.KeyCipher(plain.Length));
            return cipher;
        }

        /// <summary>The key decrypts what Encrypt gave, behind the PIN.</summary>
        public byte[] Decrypt(byte[] cipher, string pin)
        {
            int size = Sizes.KeyPlain(cipher.Length);
            byte[] plain = new byte[Math.Max(size, 1)];
            byte[] field = PinBytes(pin);
            try { Check(Native.SM2_DecBuf(cipher, plain, cipher.Length, field, Path), "SM2_DecBuf"); }
            finally { Array.Clear(field, 0, field.Length); }
            if (plain.Length != size) Array.Resize(ref plain, size);
            return plain;
        }
    }

    /// <summary>SM2 and SM3 on the host. Hold a Domain (IniSM2 ... ReleaseSM2) around the SM2
    /// calls, one thread at a time.</summary>
    public static class Sm2
    {
        public sealed class Domain : IDisposable
        {
            internal Domain() { Native.Check(Native.IniSM2(), "IniSM2"); }
            public void Dispose() { Native.ReleaseSM2(); }
        }

        public static Domain Open() { return new Domain(); }

        public static Sm2KeyPair GenerateKey()
        {
            byte[] d = new byte[Sizes.Sm2Text], x = new byte[Sizes.Sm2Text], y = new byte[Sizes.Sm2Text];
            try
            {
                Native.Check(Native.SM2GenKeyBySoft(d, x, y), "SM2GenKeyBySoft");
                return new Sm2KeyPair { PrivateKey = Native.Text(d), X = Native.Text(x), Y = Native.Text(y) };
            }
            finally { Array.Clear(d, 0, d.Length); }
        }

        public static string Sign(string signerId, string message, string privateKey)
        {
            byte[] signature = new byte[Sizes.Signature];
            Native.Check(Native.SM2Sign(signerId, message, null, signature, privateKey), "SM2Sign");
            return Native.Text(signature);
        }

        /// <summary>True when it verifies, false when it does not; QuorbelException when a text
        /// cannot be read.</summary>
        public static bool Verify(string signerId, string message, string x, string y, string signature)
        {
            int rc = Native.SM2Verfiy(signerId, message, x, y, signature);
            if (rc == (int)ResultCode.RC_SM2_VERIFY) return false;
            Native.Check(rc, "SM2Verfiy");
            return true;
        }

        /// <summary>The 32-byte SM3 digest of the message as ANSI text (UTF-8 on Linux).</summary>
        public static byte[] Sm3(string message)
        {
            byte[] hash = new byte[Sizes.Digest];
            Native.GetHashMsgValue(message, hash);
            return hash;
        }
    }
}
