// SPDX-License-Identifier: BSD-2-Clause
// A tour of the C# declarations: discovery, identity, memory, register, ciphers, host SM2 and
// SM3, and the key's SM2. Each step's result is checked; the exit status is the number of
// steps that failed. Passwords and the PIN come from the environment, as for the C examples:
// QUORBEL_READ_PASSWORD and QUORBEL_WRITE_PASSWORD ("XXXXXXXX:XXXXXXXX"), QUORBEL_PIN; on the
// emulator (QUORBEL_EMULATOR set) each defaults to the emulated key's factory value.
// "--generate" lets the key make a key pair (replacing its own) when it holds none.
using System;
using System.Text;
using Quorbel;

static class Sample
{
    const string Signer = "1234567812345678";
    static int failures;

    static void Step(string what, bool ok)
    {
        Console.WriteLine((ok ? "ok    " : "FAIL  ") + what);
        if (!ok) failures++;
    }

    static void Step(string what, int rc)
    {
        Step(what + (rc == 0 ? "" : ": " + ResultCodes.Name(rc) + " (" + rc + ") " + ResultCodes.Hint(rc)), rc == 0);
    }

    // The emulated key's factory values are public; a real key's are never guessed.
    static bool OnEmulator { get { return !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("QUORBEL_EMULATOR")); } }

    static string Setting(string name, string factory)
    {
        string text = Environment.GetEnvironmentVariable(name);
        return string.IsNullOrEmpty(text) && OnEmulator ? factory : text;
    }

    static string[] Password(string name)
    {
        string text = Setting(name, "FFFFFFFF:FFFFFFFF");
        string[] words = text == null ? new string[0] : text.Split(':');
        if (words.Length != 2) throw new ArgumentException("set " + name + " to XXXXXXXX:XXXXXXXX");
        return words;
    }

    static byte[] Bytes(string text) { return Encoding.ASCII.GetBytes(text); }

    static int Main(string[] args)
    {
        string key = Environment.GetEnvironmentVariable("QUORBEL_KEY") ?? "";
        string[] read = Password("QUORBEL_READ_PASSWORD"), write = Password("QUORBEL_WRITE_PASSWORD");
        string pinText = Setting("QUORBEL_PIN", "0000000000000000");
        if (string.IsNullOrEmpty(pinText)) throw new ArgumentException("set QUORBEL_PIN to the key's PIN");
        byte[] pin = Key.PinBytes(pinText);
        bool generate = args.Length > 0 && args[0] == "--generate";

        Step("IsF", Native.IsF() == 1);

        // Discovery and identity.
        byte[] path = new byte[Sizes.FindPortPath];
        int keys = 0;
        while (Native.FindPort(keys, path) == 0) { Console.WriteLine("      hid key " + Native.Text(path)); keys++; }
        Step("FindPort finds a key", keys > 0);
        byte[] disk = new byte[Sizes.FindUPath];
        if (Native.FindU(0, disk) == 0) Console.WriteLine("      key disk " + Native.Text(disk));
        int version, id1, id2;
        Step("NT_GetIDVersion", Native.NT_GetIDVersion(out version, key));
        Step("GetID", Native.GetID(out id1, out id2, key));
        Console.WriteLine(string.Format("      version {0}, id {1:X8}{2:X8}", version, id1, id2));
        byte[] chip = new byte[Sizes.ChipId];
        Step("GetChipID", Native.GetChipID(chip, key));
        Step("chip id is 32 digits", Native.Text(chip).Length == 32);

        // Memory: write, read back, put back what was there.
        byte[] data = Bytes("from C#");
        byte[] saved = new byte[data.Length], back = new byte[data.Length];
        const short at = 300;
        Step("YRead", Native.YRead(saved, at, (short)data.Length, read[0], read[1], key));
        Step("YWrite", Native.YWrite(data, at, (short)data.Length, write[0], write[1], key));
        Step("YRead", Native.YRead(back, at, (short)back.Length, read[0], read[1], key));
        Step("memory holds what was written", Encoding.ASCII.GetString(back) == "from C#");
        Step("YWrite (putting back)", Native.YWrite(saved, at, (short)saved.Length, write[0], write[1], key));
        Step("YRead past the user memory is refused",
             Native.YRead(new byte[20], 2030, 20, read[0], read[1], key) == (int)ResultCode.RC_ADDRESS_RANGE);

        // Transform register.
        int answer, again;
        Step("sWriteEx", Native.sWriteEx(0x12345678, out answer, key));
        Step("sRead", Native.sRead(out again, key));
        Step("sRead gives the last answer", again == answer);

        // The first cipher on the key is TEA, as on the host.
        byte[] cipherKey = new byte[Sizes.CipherKey];
        for (int i = 0; i < cipherKey.Length; i++) cipherKey[i] = (byte)(0x11 * i);
        byte[] hex = new byte[Sizes.HexText(cipherKey.Length)];
        Native.ByteArrayToHexString(cipherKey, hex, cipherKey.Length);
        Step("SetCal_2", Native.SetCal_2(Native.Text(hex), key));
        byte[] block = Bytes("8 bytes!"), onKey = new byte[Sizes.Block], onHost = (byte[])block.Clone();
        Step("Cal", Native.Cal(block, onKey, key));
        Native.EncBySoft(onHost, cipherKey);
        Step("Cal equals EncBySoft", Convert.ToBase64String(onKey) == Convert.ToBase64String(onHost));
        Native.DecBySoft(onHost, cipherKey);
        Step("DecBySoft undoes EncBySoft", Encoding.ASCII.GetString(onHost) == "8 bytes!");

        // Host SM2: sign and verify, encrypt text and decrypt it through the decorated export.
        Step("IniSM2", Native.IniSM2());
        byte[] d = new byte[Sizes.Sm2Text], x = new byte[Sizes.Sm2Text], y = new byte[Sizes.Sm2Text];
        Step("SM2GenKeyBySoft", Native.SM2GenKeyBySoft(d, x, y));
        byte[] signature = new byte[Sizes.Signature];
        Step("SM2Sign", Native.SM2Sign(Signer, "message", null, signature, Native.Text(d)));
        Step("SM2Verfiy", Native.SM2Verfiy(Signer, "message", Native.Text(x), Native.Text(y), Native.Text(signature)));
        Step("SM2Verfiy refuses another message",
             Native.SM2Verfiy(Signer, "other", Native.Text(x), Native.Text(y), Native.Text(signature)) ==
             (int)ResultCode.RC_SM2_VERIFY);
        string text = new string('t', 200);
        byte[] cipherText = new byte[Sizes.Sm2CipherText(text)];
        Step("SM2EncString", Native.SM2EncString(text, cipherText, Native.Text(x), Native.Text(y)));
        string cipherHex = Native.Text(cipherText);
        byte[] plain = new byte[Sizes.PlainFromCipherText(cipherHex)];
        Step("SM2DecString", Native.SM2DecString(cipherHex, plain, Native.Text(d)));
        Step("SM2DecString gives the text back", Native.Text(plain) == text);
        Array.Clear(d, 0, d.Length);

        // The key's SM2: its public key (or a new pair), a signature verified by key and host.
        byte[] userBlock = new byte[Sizes.UserBlock];
        int rc = Native.Get_SM2_PubKey(x, y, userBlock, key);
        if (rc == (int)ResultCode.RC_STATUS_MARK && generate)
        {
            rc = Native.YT_GenKeyPair(d, x, y, key);
            Array.Clear(d, 0, d.Length);
        }
        Step("the key's public key", rc);
        if (rc == 0)
        {
            Step("YtSign", Native.YtSign("message", signature, pin, key));
            int verdict;
            Step("YtVerfiy", Native.YtVerfiy(Signer, "message", Native.Text(x), Native.Text(y),
                                             Native.Text(signature), out verdict, key));
            Step("the key finds its signature valid", verdict == 1);
            Step("the host finds the key's signature valid",
                 Native.SM2Verfiy(Signer, "message", Native.Text(x), Native.Text(y), Native.Text(signature)));
            byte[] secret = Bytes(new string('s', 300));
            byte[] sealedBytes = new byte[Sizes.KeyCipher(secret.Length)];
            Step("SM2_EncBuf", Native.SM2_EncBuf(secret, sealedBytes, secret.Length, key));
            byte[] opened = new byte[Sizes.KeyPlain(sealedBytes.Length)];
            Step("SM2_DecBuf", Native.SM2_DecBuf(sealedBytes, opened, sealedBytes.Length, pin, key));
            Step("SM2_DecBuf gives the bytes back", Encoding.ASCII.GetString(opened) == new string('s', 300));
        }
        Native.ReleaseSM2();

        // The idiomatic layer: the same calls, exceptions instead of codes.
        var device = new Key(key);
        Step("Key.Id is GetID", device.Id().ToString() == string.Format("{0:X8}{1:X8}", id1, id2));
        Step("Key.HidKeys lists FindPort's keys", Key.HidKeys().Count == keys);
        string readPassword = read[0] + ":" + read[1], writePassword = write[0] + ":" + write[1];
        byte[] stored = device.Read(at, (short)data.Length, readPassword);
        device.Write(at, Bytes("idiomatic"), writePassword);
        Step("Key.Read gives what Key.Write wrote",
             Encoding.ASCII.GetString(device.Read(at, 9, readPassword)) == "idiomatic");
        device.Write(at, stored, writePassword);
        try
        {
            device.Read(2030, 20, readPassword);
            Step("Key.Read past the user memory throws", false);
        }
        catch (QuorbelException e)
        {
            Step("Key.Read past the user memory throws RC_ADDRESS_RANGE",
                 e.Code == ResultCode.RC_ADDRESS_RANGE && e.Function == "YRead" && e.Hint.Length > 0);
        }
        using (Sm2.Open())
        {
            Sm2KeyPair pair = Sm2.GenerateKey();
            string signed = Sm2.Sign(Signer, "message", pair.PrivateKey);
            Step("Sm2.Verify accepts its signature", Sm2.Verify(Signer, "message", pair.X, pair.Y, signed));
            Step("Sm2.Verify refuses another message", !Sm2.Verify(Signer, "other", pair.X, pair.Y, signed));
            if (rc == 0)
            {
                Sm2KeyPair held = device.PublicKey();
                string keySigned = device.Sign("message", pinText);
                Step("Key.Verify accepts the key's signature", device.Verify(Signer, "message", held.X, held.Y, keySigned));
                Step("Key.Verify refuses another message", !device.Verify(Signer, "other", held.X, held.Y, keySigned));
                byte[] sealedText = device.Encrypt(Bytes("sealed by the key"));
                Step("Key.Decrypt opens Key.Encrypt",
                     Encoding.ASCII.GetString(device.Decrypt(sealedText, pinText)) == "sealed by the key");
            }
        }

        // The exported class's assignment returns its left side.
        IntPtr left = System.Runtime.InteropServices.Marshal.AllocHGlobal(1);
        IntPtr right = System.Runtime.InteropServices.Marshal.AllocHGlobal(1);
        Step("CQuorbel::operator= returns its left side", Native.CQuorbelAssign(left, right) == left);
        System.Runtime.InteropServices.Marshal.FreeHGlobal(left);
        System.Runtime.InteropServices.Marshal.FreeHGlobal(right);

        Console.WriteLine(failures == 0 ? "all steps passed" : failures + " steps failed");
        return failures;
    }
}
