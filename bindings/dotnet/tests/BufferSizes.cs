// SPDX-License-Identifier: BSD-2-Clause
// Every output size of Quorbel.Sizes under guard bytes: each buffer is made larger than the
// size computed, its bytes past that size set to a pattern, and checked after the call. The
// texts are chosen so that their bytes outnumber their characters, since every size must count
// the bytes sent. Needs the emulator (QUORBEL_EMULATOR); exit status: the number of failures.
using System;
using System.Text;
using Quorbel;

static class BufferSizes
{
    const int Guard = 64;
    const byte Pattern = 0xA5;
    const string Signer = "1234567812345678";
    static readonly string Wide = char.ConvertFromUtf32(0x1F600);  // 4 bytes of UTF-8, 2 chars
    static readonly string Pin = "0000000000000000";
    static int failures;

    static string Repeat(string text, int count) { return new StringBuilder().Insert(0, text, count).ToString(); }

    sealed class Buffer
    {
        public readonly byte[] Bytes;
        public readonly int Size;
        public Buffer(int size)
        {
            Size = size;
            Bytes = new byte[size + Guard];
            for (int i = size; i < Bytes.Length; i++) Bytes[i] = Pattern;
        }
        public int Overrun()
        {
            for (int i = Bytes.Length - 1; i >= Size; i--)
                if (Bytes[i] != Pattern) return i + 1 - Size;
            return 0;
        }
    }

    static void Check(string what, params Buffer[] buffers)
    {
        foreach (Buffer b in buffers)
        {
            int past = b.Overrun();
            if (past == 0) continue;
            Console.WriteLine("FAIL  " + what + ": " + past + " bytes written past a buffer of " + b.Size);
            failures++;
            return;
        }
        Console.WriteLine("ok    " + what);
    }

    static int Main()
    {
        string key = "";
        byte[] pin = Key.PinBytes(Pin);
        byte[] data = new byte[300];
        for (int i = 0; i < data.Length; i++) data[i] = (byte)(7 * i);

        Buffer hex = new Buffer(Sizes.HexText(data.Length));
        Native.ByteArrayToHexString(data, hex.Bytes, data.Length);
        Check("ByteArrayToHexString", hex);
        string wideHex = Repeat("\u00e9", 33) + "A";
        Buffer bytes = new Buffer(Sizes.FromHex(wideHex));
        Native.HexStringToByteArray(wideHex, bytes.Bytes);
        Check("HexStringToByteArray", bytes);
        Buffer sixteen = new Buffer(16);
        Native.HexStringToByteArrayEx(Repeat(Wide, 10), sixteen.Bytes);
        Check("HexStringToByteArrayEx", sixteen);

        Buffer port = new Buffer(Sizes.FindPortPath), drive = new Buffer(Sizes.FindUPath);
        Native.FindPort(0, port.Bytes);
        Native.FindU(0, drive.Bytes);
        Check("FindPort, FindU", port, drive);
        Buffer chip = new Buffer(Sizes.ChipId);
        Native.GetChipID(chip.Bytes, key);
        Check("GetChipID", chip);
        Buffer memory = new Buffer(2032), text = new Buffer(40);
        Native.YRead(memory.Bytes, 0, 2032, "FFFFFFFF", "FFFFFFFF", key);
        Native.YReadString(text.Bytes, 100, 40, "FFFFFFFF", "FFFFFFFF", key);
        Check("YRead, YReadString", memory, text);

        Native.SetCal_2(new string('0', 32), key);
        Native.SetCal_New(new string('0', 32), key);
        Buffer block = new Buffer(Sizes.Block), block2 = new Buffer(Sizes.Block);
        Native.Cal(new byte[8], block.Bytes, key);
        Native.Cal_New(new byte[8], block2.Bytes, key);
        Check("Cal, Cal_New", block, block2);
        foreach (string plain in new[] { Repeat(Wide, 20), "\u00e9", Repeat(Wide, 9) + "x" })
        {
            Buffer first = new Buffer(Sizes.EncString(plain)), second = new Buffer(Sizes.EncString(plain));
            Native.EncString(plain, first.Bytes, key);
            Native.EncString_New(plain, second.Bytes, key);
            Check("EncString, EncString_New of " + Sizes.TextBytes(plain) + " bytes", first, second);
        }
        string wideCipherHex = Repeat(Wide, 17) + "1";
        Buffer decrypted = new Buffer(Sizes.FromHex(wideCipherHex));
        Native.DecString(wideCipherHex, decrypted.Bytes, new string('0', 32));
        Check("DecString", decrypted);

        // Host SM2 and SM3.
        Native.Check(Native.IniSM2(), "IniSM2");
        Buffer d = new Buffer(Sizes.Sm2Text), x = new Buffer(Sizes.Sm2Text), y = new Buffer(Sizes.Sm2Text);
        Native.Check(Native.SM2GenKeyBySoft(d.Bytes, x.Bytes, y.Bytes), "SM2GenKeyBySoft");
        Check("SM2GenKeyBySoft", d, x, y);
        string dText = Native.Text(d.Bytes), xText = Native.Text(x.Bytes), yText = Native.Text(y.Bytes);
        Buffer z = new Buffer(Sizes.Digest), h = new Buffer(Sizes.Digest), e = new Buffer(Sizes.Digest);
        Native.GetZ(Repeat(Wide, 40), xText, yText, z.Bytes);
        Native.GetHashMsgValue(Repeat(Wide, 40), h.Bytes);
        Native.GetE(new byte[32], new byte[32], e.Bytes);
        Check("GetZ, GetHashMsgValue, GetE", z, h, e);
        Buffer signature = new Buffer(Sizes.Signature);
        Native.SM2Sign(Signer, Repeat(Wide, 40), null, signature.Bytes, dText);
        Check("SM2Sign", signature);
        Buffer sealedData = new Buffer(Sizes.Sm2Cipher(data.Length));
        Native.SM2Enc(data, data.Length, sealedData.Bytes, xText, yText);
        Buffer opened = new Buffer(data.Length);
        byte[] sealedCopy = new byte[sealedData.Size];
        Array.Copy(sealedData.Bytes, sealedCopy, sealedCopy.Length);
        Native.SM2Dec(sealedCopy, sealedCopy.Length, opened.Bytes, dText);
        Check("SM2Enc, SM2Dec", sealedData, opened);
        string widePlain = Repeat(Wide, 100);
        Buffer cipherText = new Buffer(Sizes.Sm2CipherText(widePlain));
        Native.SM2EncString(widePlain, cipherText.Bytes, xText, yText);
        string cipherHex = Native.Text(cipherText.Bytes);
        Buffer plainBack = new Buffer(Sizes.PlainFromCipherText(cipherHex));
        Native.SM2DecString(cipherHex, plainBack.Bytes, dText);
        // A valid C1 and then wide characters: one whole piece of ciphertext, 128 bytes written.
        string c1Then = cipherHex.Substring(0, 130) + Repeat(Wide, 80);
        Buffer wideBack = new Buffer(Sizes.PlainFromCipherText(c1Then));
        Native.SM2DecString(c1Then, wideBack.Bytes, dText);
        Check("SM2EncString, SM2DecString", cipherText, plainBack, wideBack);
        Native.ReleaseSM2();

        // The key's SM2: the sample (run before) gave the key its pair.
        Buffer px = new Buffer(Sizes.Sm2Text), py = new Buffer(Sizes.Sm2Text), userBlock = new Buffer(Sizes.UserBlock);
        Native.Get_SM2_PubKey(px.Bytes, py.Bytes, userBlock.Bytes, key);
        Check("Get_SM2_PubKey", px, py, userBlock);
        Buffer keySignature = new Buffer(Sizes.Signature), keySignature2 = new Buffer(Sizes.Signature);
        Native.YtSign(Repeat(Wide, 40), keySignature.Bytes, pin, key);
        Native.YtSign_2(Repeat(Wide, 40), keySignature2.Bytes, pin, key);
        Check("YtSign, YtSign_2", keySignature, keySignature2);
        Buffer keySealed = new Buffer(Sizes.KeyCipher(data.Length));
        Native.SM2_EncBuf(data, keySealed.Bytes, data.Length, key);
        byte[] keySealedCopy = new byte[keySealed.Size];
        Array.Copy(keySealed.Bytes, keySealedCopy, keySealedCopy.Length);
        Buffer keyOpened = new Buffer(Sizes.KeyPlain(keySealedCopy.Length));
        Native.SM2_DecBuf(keySealedCopy, keyOpened.Bytes, keySealedCopy.Length, pin, key);
        Check("SM2_EncBuf, SM2_DecBuf", keySealed, keyOpened);
        Buffer keyCipherText = new Buffer(Sizes.Sm2CipherText(widePlain));
        Native.SM2_EncString(widePlain, keyCipherText.Bytes, key);
        string keyCipherHex = Native.Text(keyCipherText.Bytes);
        Buffer keyPlain = new Buffer(Sizes.PlainFromCipherText(keyCipherHex));
        Native.SM2_DecString(keyCipherHex, keyPlain.Bytes, pin, key);
        string wideGarbage = Repeat(Wide, 150);
        Buffer keyGarbage = new Buffer(Sizes.PlainFromCipherText(wideGarbage));
        Native.SM2_DecString(wideGarbage, keyGarbage.Bytes, pin, key);
        Check("SM2_EncString, SM2_DecString", keyCipherText, keyPlain, keyGarbage);

        // The check itself: a buffer one byte short for what the library writes.
        Buffer tooSmall = new Buffer(4);
        Native.ByteArrayToHexString(new byte[] { 1, 2 }, tooSmall.Bytes, 2);
        bool seen = tooSmall.Overrun() == 1;
        Console.WriteLine((seen ? "ok    " : "FAIL  ") + "the guard sees a write past the end");
        if (!seen) failures++;
        return failures;
    }
}
