// SPDX-License-Identifier: BSD-2-Clause
// The C# binding's check, unsealing and presence check, for the suite to run under mono:
//   license_check.exe VENDOR_PUBLIC PRODUCT SEALED STATE_DIR
// (read password and PIN from QUORBEL_READ_PASSWORD and QUORBEL_PIN, the key from QUORBEL_KEY).
using System;
using System.IO;
using System.Text;

static class LicenseCheck
{
    static int Main(string[] args)
    {
        string[] password = (Environment.GetEnvironmentVariable("QUORBEL_READ_PASSWORD") ?? ":").Split(':');
        try
        {
            using (var license = new Quorbel.License(Environment.GetEnvironmentVariable("QUORBEL_KEY") ?? ""))
            {
                license.LoadVendorPublic(args[0]);
                license.Product = uint.Parse(args[1]);
                license.SetReadPassword(password[0], password[1]);
                license.SetPin(Environment.GetEnvironmentVariable("QUORBEL_PIN") ?? "");
                license.SetStateDir(args[3]);
                license.Check(1UL << 1);
                Console.WriteLine("check: QL_OK");
                Console.WriteLine("resource: " + Encoding.UTF8.GetString(license.Unseal(File.ReadAllBytes(args[2]))));
                license.Present();
                Console.WriteLine("present: QL_OK");
            }
        }
        catch (Quorbel.LicenseException e)
        {
            Console.WriteLine("failed: " + e.ReasonName);
            return 1;
        }
        return 0;
    }
}
