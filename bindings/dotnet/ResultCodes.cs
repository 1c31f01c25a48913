// SPDX-License-Identifier: BSD-2-Clause
// The library's result codes: name, value and the line a person can act on. Mirrors
// quorbel_result_codes.h entry for entry (the Python binding's tests compare the two).
namespace Quorbel
{
    public enum ResultCode
    {
        RC_OK = 0,
        RC_CIPHER_MARK = -20,
        RC_KEYGEN_REFUSED = -21,
        RC_SM2_NOT_DONE = -22,
        RC_PIN_REFUSED = -24,
        RC_STRING_RANGE = -47,
        RC_STATUS_MARK = -50,
        RC_NOT_KEY_DISK = -51,
        RC_ADDRESS_RANGE = -81,
        RC_COMMAND_REFUSED = -82,
        RC_READ_REFUSED = -83,
        RC_BLOCK_TOO_LONG = -87,
        RC_BLOCK_RANGE = -88,
        RC_NO_KEY = -92,
        RC_SEND_FAILED = -93,
        RC_RECEIVE_FAILED = -94,
        RC_LOCK_FAILED = -95,
        RC_NO_MEMORY = -96,
        RC_SM2_NUMBER = -101,
        RC_SM2_GROUP = -102,
        RC_SM2_MULTIPLY = -103,
        RC_SM2_KEY_CHECK = -104,
        RC_SM2_SIGN = -105,
        RC_SM2_VERIFY = -106,
        RC_SM2_ALLOC = -107,
        RC_SM2_GROUP_NEW = -108,
        RC_SM2_POINT_NEW = -109,
        RC_SM2_CURVE = -110,
        RC_SM2_GENERATOR = -111,
        RC_SM2_AFFINE = -112,
        RC_SM2_GENERATOR_Y = -113,
        RC_SM2_FIELD_BITS = -114,
        RC_SM2_ORDER = -115,
        RC_SM2_PRECOMPUTE = -116,
        RC_SM2_ORDER_CHECK = -117,
        RC_SM2_KEYGEN = -120,
        RC_SM2_C3 = -122,
    }

    public static class ResultCodes
    {
        /// <summary>The hint for a code, or a note that the code is not known.</summary>
        public static string Hint(int code)
        {
            switch (code)
            {
                case 0: return "success";
                case -20: return "the key's cipher answer lacks its completion mark: load the cipher key again and retry";
                case -21: return "the key refused to generate a key pair: check the key's firmware";
                case -22: return "the key did not complete the SM2 operation: check the key pair and the ciphertext";
                case -24: return "the key refused the PIN: is the PIN right (and not locked)?";
                case -47: return "the text would run past the end of the key's user memory";
                case -50: return "the key refused the command: is its key pair set up?";
                case -51: return "the drive cannot be opened or is not a key disk: give a drive like E:";
                case -81: return "the memory address or range is outside the key's user memory";
                case -82: return "the key refused the command: is the write password right?";
                case -83: return "the key refused the read: is the read password right?";
                case -87: return "a memory block of 256 bytes or more: the key's report is too long";
                case -88: return "a memory block would end beyond the key's user memory";
                case -92: return "no key found: is the key plugged in and may this user open it?";
                case -93: return "sending to the key failed: replug the key and retry";
                case -94: return "receiving from the key failed: replug the key and retry";
                case -95: return "the system-wide key lock cannot be had: see the key lock in docs/api.md";
                case -96: return "memory for the call cannot be had: free memory and retry";
                case -101: return "a key, coordinate, signature or ciphertext text cannot be read";
                case -102: return "the SM2 domain is not set up: call IniSM2 first";
                case -103: return "an SM2 point multiplication failed: check the key and ciphertext";
                case -104: return "the SM2 key is not valid for the curve";
                case -105: return "the SM2 signing computation failed: check the private key";
                case -106: return "the signature does not verify: wrong message, ID or public key?";
                case -107: return "SM2 resources cannot be had: call IniSM2 first, or free memory";
                case -108: return "the SM2 curve group cannot be created: out of memory?";
                case -109: return "an SM2 point cannot be created: out of memory?";
                case -110: return "setting the SM2 curve equation failed";
                case -111: return "installing the SM2 generator failed";
                case -112: return "a point's affine coordinates cannot be read: check the key";
                case -113: return "the SM2 generator does not match the standard's";
                case -114: return "the SM2 field is not 256 bits wide";
                case -115: return "the SM2 group order cannot be read";
                case -116: return "precomputing SM2 generator multiples failed: out of memory?";
                case -117: return "the SM2 group order check failed";
                case -120: return "generating an SM2 key pair failed: is the random generator seeded?";
                case -122: return "the ciphertext's check value does not match: wrong key or damaged text";
                default: return "a result code this binding does not know";
            }
        }

        public static string Name(int code)
        {
            return System.Enum.IsDefined(typeof(ResultCode), code) ? ((ResultCode)code).ToString() : "RC_UNKNOWN";
        }
    }
}
