// SPDX-License-Identifier: BSD-2-Clause
// The licensing kit for C#: libquorbel-license's check, presence check and unsealing.
//
//   using var license = new Quorbel.License();          // the first HID key
//   license.LoadVendorPublic("acme.key.pub");
//   license.Product = 7;
//   license.SetReadPassword("11111111", "22222222");
//   license.SetPin("1234567890ABCDEF");
//   license.Check(1UL << 1);                             // LicenseException when it does not hold
//   byte[] model = license.Unseal(File.ReadAllBytes("model.sealed"));
//   license.Present();                                   // now and then
//
// The kit loads libquorbel itself: the library named when the License is made, else
// $QUORBEL_LIBRARY, else libquorbel.so.6 as the system finds it. docs/licensing.md is the guide.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Quorbel
{
    /// <summary>A call of the kit that did not give QL_OK.</summary>
    public class LicenseException : Exception
    {
        public int Reason { get; }
        public string ReasonName { get; }

        public LicenseException(int reason, string doing)
            : base(doing + ": " + Describe(reason))
        {
            Reason = reason;
            ReasonName = Marshal.PtrToStringAnsi(LicenseNative.quorbel_license_reason_name(reason));
        }

        static string Describe(int reason)
        {
            return Marshal.PtrToStringAnsi(LicenseNative.quorbel_license_reason_name(reason)) + ": " +
                   Marshal.PtrToStringAnsi(LicenseNative.quorbel_license_reason_text(reason));
        }
    }

    internal static class LicenseNative
    {
        const string Kit = "libquorbel-license.so.1";

        [DllImport(Kit)] internal static extern IntPtr quorbel_license_reason_name(int reason);
        [DllImport(Kit)] internal static extern IntPtr quorbel_license_reason_text(int reason);
        [DllImport(Kit)] internal static extern int quorbel_license_open(out IntPtr license, string library);
        [DllImport(Kit)] internal static extern void quorbel_license_close(IntPtr license);
        [DllImport(Kit)] internal static extern int quorbel_license_load_vendor_public(IntPtr license, string path);
        [DllImport(Kit)] internal static extern int quorbel_license_set_vendor_key(IntPtr license, string x, string y);
        [DllImport(Kit)] internal static extern int quorbel_license_set_product(IntPtr license, uint product);
        [DllImport(Kit)] internal static extern int quorbel_license_set_read_password(IntPtr license, string first, string second);
        [DllImport(Kit)] internal static extern int quorbel_license_set_pin(IntPtr license, byte[] pin, UIntPtr length);
        [DllImport(Kit)] internal static extern int quorbel_license_set_key(IntPtr license, string keyPath);
        [DllImport(Kit)] internal static extern int quorbel_license_set_state_dir(IntPtr license, string dir);
        [DllImport(Kit)] internal static extern int quorbel_license_revoke(IntPtr license, ulong serial);
        [DllImport(Kit)] internal static extern int quorbel_license_check(IntPtr license, ulong features);
        [DllImport(Kit)] internal static extern int quorbel_license_present(IntPtr license);
        [DllImport(Kit)] internal static extern int quorbel_license_unseal(IntPtr license, byte[] sealed_, UIntPtr length,
                                                                          byte[] output, UIntPtr capacity, out UIntPtr outLength);
    }

    /// <summary>One context of the licensing kit, over one key.</summary>
    public sealed class License : IDisposable
    {
        IntPtr handle;

        public License(string keyPath = "", string library = null)
        {
            library = library ?? Environment.GetEnvironmentVariable("QUORBEL_LIBRARY");
            Need(LicenseNative.quorbel_license_open(out handle, string.IsNullOrEmpty(library) ? null : library),
                 "opening the licensing kit");
            Need(LicenseNative.quorbel_license_set_key(handle, keyPath ?? ""), "choosing the key");
        }

        static void Need(int reason, string doing)
        {
            if (reason != 0) throw new LicenseException(reason, doing);
        }

        public void LoadVendorPublic(string path) =>
            Need(LicenseNative.quorbel_license_load_vendor_public(handle, path), "loading the vendor's public key");

        public void SetVendorKey(string x, string y) =>
            Need(LicenseNative.quorbel_license_set_vendor_key(handle, x, y), "setting the vendor's public key");

        public uint Product
        {
            set { Need(LicenseNative.quorbel_license_set_product(handle, value), "setting the product"); }
        }

        public void SetReadPassword(string first, string second) =>
            Need(LicenseNative.quorbel_license_set_read_password(handle, first, second), "setting the read password");

        /// <summary>Up to 16 characters, sent zero-filled to 16 bytes.</summary>
        public void SetPin(string pin)
        {
            byte[] text = Encoding.UTF8.GetBytes(pin);
            if (text.Length > 16) throw new ArgumentException("a PIN is at most 16 characters");
            var field = new byte[16];
            Array.Copy(text, field, text.Length);
            try
            {
                Need(LicenseNative.quorbel_license_set_pin(handle, field, (UIntPtr)16), "setting the PIN");
            }
            finally
            {
                Array.Clear(field, 0, field.Length);
                Array.Clear(text, 0, text.Length);
            }
        }

        public void SetStateDir(string path) =>
            Need(LicenseNative.quorbel_license_set_state_dir(handle, path), "setting the state folder");

        public void Revoke(ulong serial) =>
            Need(LicenseNative.quorbel_license_revoke(handle, serial), "revoking a serial");

        /// <summary>The whole check; every bit of features must be granted.</summary>
        public void Check(ulong features = 0) =>
            Need(LicenseNative.quorbel_license_check(handle, features), "checking the licence");

        /// <summary>The cheap repeated check: throws when the key has gone.</summary>
        public void Present() =>
            Need(LicenseNative.quorbel_license_present(handle), "checking the key's presence");

        /// <summary>Opens a sealed resource with the key's help, after a passing check.</summary>
        public byte[] Unseal(byte[] sealedResource)
        {
            var output = new byte[Math.Max(sealedResource.Length, 1)];
            UIntPtr length;
            Need(LicenseNative.quorbel_license_unseal(handle, sealedResource, (UIntPtr)sealedResource.Length, output,
                                                      (UIntPtr)output.Length, out length),
                 "opening the sealed resource");
            var result = new byte[(int)length];
            Array.Copy(output, result, result.Length);
            Array.Clear(output, 0, output.Length);
            return result;
        }

        public void Dispose()
        {
            if (handle != IntPtr.Zero)
            {
                LicenseNative.quorbel_license_close(handle);
                handle = IntPtr.Zero;
            }
        }
    }
}
