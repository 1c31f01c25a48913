# SPDX-License-Identifier: BSD-2-Clause
"""Quorbel for Python: the USB security key and host SM2/SM3 through libquorbel.

The shared library is $QUORBEL_LIBRARY when that is set, else the installed libquorbel.so.6
(quorbel.dll on Windows), found by the system's loader; point QUORBEL_LIBRARY at
libquorbel-emu.so to work against the quorbel-emulator daemon. When it cannot be loaded,
the first call raises LibraryNotFoundError, which says so.

Binary data is bytes, in and out: memory, cipher blocks and keys, ciphertexts, digests, the
user block. Hex text (str) is kept where it is the value's own form: SM2 private keys,
coordinates and signatures (the 64- and 128-digit texts the library, the quorbel tool and other
SM2 software exchange), the chip identity (an identifier, shown and compared as text), and
the results of the *_string/*_text functions, whose product is a hex text. Texts go in as str
(UTF-8) or bytes. PINs are taken as the quorbel tool takes them: up to 16 characters (str or
bytes), sent zero-filled to 16 bytes.

A failed call raises QuorbelError, which carries the result code (a ResultCode), its name
and hint.

    key = quorbel.Key()                     # the first HID key; Key(path) for another
    key.write(0, b"hello", ("FFFFFFFF", "FFFFFFFF"))
    with quorbel.sm2_domain():
        d, x, y = quorbel.sm2_generate_key()
"""

from __future__ import annotations

import contextlib
import ctypes
import os
from typing import Iterator, Sequence, Tuple, Union

from . import result_codes
from ._native import (SM2_DEC_STRING_SYMBOL, LibraryNotFoundError, buffer, function,
                      library_name, load)
from ._version import __version__
from .result_codes import RESULT_CODES, ResultCode, hint_of, name_of

Text = Union[str, bytes, bytearray, memoryview]
Binary = Union[bytes, bytearray, memoryview]
Password = Union[str, bytes, Sequence[Text]]
KeyPair = Tuple[str, str, str]

__all__ = [
    "__version__", "Key", "QuorbelError", "LibraryNotFoundError", "ResultCode", "RESULT_CODES",
    "name_of", "hint_of", "library_name", "load",
    "hid_keys", "key_disks", "is_read_only",
    "bytes_to_hex", "hex_to_bytes", "hex_to_bytes_ex", "text_length",
    "tea_encrypt", "tea_decrypt", "tea_decrypt_string",
    "sm2_domain", "sm2_init", "sm2_release", "seed_random", "random_byte", "sm2_generate_key",
    "sm2_z", "sm3_message_hash", "sm2_e", "sm2_sign", "sm2_verify", "sm2_encrypt",
    "sm2_decrypt", "sm2_encrypt_string", "sm2_decrypt_string", "is_bound",
]

# RC_OK, RC_NO_KEY, ... as module constants, each its ResultCode.
globals().update({code.name: code for code in ResultCode})
__all__ += [name for name, _, _ in RESULT_CODES]

FIND_PORT_PATH_SIZE = 260
FIND_U_PATH_SIZE = 8
CHIP_ID_SIZE = 33
SM2_TEXT_SIZE = 65
SIGNATURE_SIZE = 129
USER_BLOCK_SIZE = 80
PIN_SIZE = 16
SM2_OVERHEAD = 97
KEY_ENCRYPT_PIECE = 128
KEY_DECRYPT_PIECE = 225
MEMORY_SIZE = 2032


class QuorbelError(Exception):
    """A result code other than RC_OK.

    code is the ResultCode (a plain int for a value the table does not know), name its
    RC_... name, hint the line a person can act on, function the export that gave it.
    """

    def __init__(self, code: int, function_name: str = "") -> None:
        try:
            self.code: int = ResultCode(code)
        except ValueError:
            self.code = code
        self.name: str = name_of(code)
        self.hint: str = hint_of(code)
        self.function: str = function_name
        where = f"{function_name}: " if function_name else ""
        super().__init__(f"{where}{self.name} ({int(code)}): {self.hint}")


def _check(rc: int, function_name: str) -> None:
    if rc != ResultCode.RC_OK:
        raise QuorbelError(rc, function_name)


def _call(name: str, *args: object) -> None:
    _check(function(name)(*args), name)


def _text(value: Text, what: str = "text") -> bytes:
    """A str or bytes argument as the NUL-terminated bytes the library reads."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif isinstance(value, (bytearray, memoryview)):
        value = bytes(value)
    elif not isinstance(value, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    # The library stops at the first NUL: a text holding one would be taken for less than given.
    if b"\0" in value:
        raise ValueError(f"{what} must not contain a NUL character")
    return value


def _path(path: Union[str, bytes]) -> bytes:
    return os.fsencode(path) if isinstance(path, str) else _text(path, "key path")


def _fixed(value: Binary, size: int, what: str) -> bytes:
    value = bytes(value) if not isinstance(value, bytes) else value
    if len(value) != size:
        raise ValueError(f"{what} must be exactly {size} bytes, not {len(value)}")
    return value


def _pin(pin: Text) -> bytes:
    """A PIN as the tool takes it: up to 16 characters, zero-filled to the 16 bytes sent."""
    pin = pin.encode("utf-8") if isinstance(pin, str) else bytes(pin)
    if len(pin) > PIN_SIZE:
        raise ValueError(f"a PIN is at most {PIN_SIZE} characters, not {len(pin)}")
    return pin.ljust(PIN_SIZE, b"\0")


def _short(value: int, what: str) -> int:
    # The library takes these as 16-bit numbers; a larger one would silently mean another.
    if not -32768 <= value <= 32767:
        raise ValueError(f"{what} {value} does not fit a 16-bit number")
    return value


def _int32(value: int) -> int:
    """A 32-bit value given as signed or unsigned, as the C int the library takes."""
    if not -(1 << 31) <= value < (1 << 32):
        raise ValueError(f"{value} does not fit 32 bits")
    return value - (1 << 32) if value >= (1 << 31) else value


def _unsigned(value: int) -> int:
    return value & 0xFFFFFFFF


def _string(buf: ctypes.Array) -> str:
    """A NUL-terminated text from a buffer, as str."""
    return bytes(buf).split(b"\0", 1)[0].decode("latin-1")


def _pieces(length: int, piece: int) -> int:
    return -(-length // piece)


def _password(password: Password) -> Tuple[bytes, bytes]:
    """("XXXXXXXX", "XXXXXXXX"), or "XXXXXXXX:XXXXXXXX", as the library's two word texts."""
    if isinstance(password, (str, bytes)):
        separator = ":" if isinstance(password, str) else b":"
        words = password.split(separator)
    else:
        words = list(password)
    if len(words) != 2:
        raise ValueError("a password is two words of hex digits: (word1, word2) or 'word1:word2'")
    return _text(words[0], "a password word"), _text(words[1], "a password word")


# ---- frame and hexadecimal text ----------------------------------------------------------

def is_bound() -> bool:
    """True when the library is loaded and answers IsF."""
    return function("IsF")() == 1


def bytes_to_hex(data: Binary) -> str:
    """Two uppercase digits per byte."""
    data = bytes(data)
    if not data:
        return ""
    out = buffer(2 * len(data) + 1)
    function("ByteArrayToHexString")(data, out, len(data))
    return _string(out)


def hex_to_bytes(text: Text) -> bytes:
    """The bytes of a hex text, read as the library reads it (an odd last digit is a byte)."""
    text = _text(text)
    out = buffer((len(text) + 1) // 2)
    function("HexStringToByteArray")(text, out)
    return bytes(out)[:(len(text) + 1) // 2]


def hex_to_bytes_ex(text: Text) -> bytes:
    """As hex_to_bytes over at most the first 32 digits."""
    text = _text(text)
    count = (min(len(text), 32) + 1) // 2
    out = buffer(16)
    function("HexStringToByteArrayEx")(text, out)
    return bytes(out)[:count]


def text_length(text: Text) -> int:
    """GetLen: the text's length with its NUL."""
    return function("GetLen")(_text(text))


# ---- discovery -------------------------------------------------------------------------

def _walk(name: str, size: int) -> "list[str]":
    found = []
    while True:
        out = buffer(size)
        if function(name)(len(found), out) != ResultCode.RC_OK:
            return found
        found.append(os.fsdecode(bytes(out).split(b"\0", 1)[0]))


def hid_keys() -> "list[str]":
    """The device paths of the HID keys, in the order of the system's walk."""
    return _walk("FindPort", FIND_PORT_PATH_SIZE)


def key_disks() -> "list[str]":
    """The key disks' paths, such as "\\\\.\\E:"."""
    return _walk("FindU", FIND_U_PATH_SIZE)


def is_read_only(drive: Text) -> bool:
    """Whether the key disk at drive ("E:") is write-protected."""
    flag = ctypes.c_int(0)
    _call("IsUReadOnly", ctypes.byref(flag), _text(drive, "drive"))
    return flag.value != 0


# ---- one key ------------------------------------------------------------------------------

class Key:
    """One key, named by its path: "" (the default) is the first HID key found, a path from
    hid_keys() a HID key, a path from key_disks() a key disk. Every call finds the key anew."""

    def __init__(self, path: Union[str, bytes] = "") -> None:
        self.path = path
        self._path = _path(path)

    def __repr__(self) -> str:
        return f"Key({self.path!r})"

    def _int_out(self, name: str, *args: object) -> int:
        value = ctypes.c_int(0)
        _call(name, *args, ctypes.byref(value), self._path)
        return value.value

    # identity
    def version(self) -> int:
        """The key's firmware version (NT_GetIDVersion)."""
        return self._int_out("NT_GetIDVersion")

    def version_ex(self) -> int:
        """The key's extended version (NT_GetVersionEx)."""
        return self._int_out("NT_GetVersionEx")

    def id(self) -> Tuple[int, int]:
        """The 8 identity bytes as two unsigned words (bytes 0..3, 4..7)."""
        id1, id2 = ctypes.c_int(0), ctypes.c_int(0)
        _call("GetID", ctypes.byref(id1), ctypes.byref(id2), self._path)
        return _unsigned(id1.value), _unsigned(id2.value)

    def chip_id(self) -> str:
        """The 16-byte chip identity as 32 hex digits."""
        out = buffer(CHIP_ID_SIZE)
        _call("GetChipID", out, self._path)
        return _string(out)

    def reset(self) -> None:
        """Resets the key (ReSet)."""
        _call("ReSet", self._path)

    # disk modes
    def set_hid_only(self, hid_only: bool = True) -> None:
        """From the next plug-in on, present the HID face alone (or both faces)."""
        _call("SetHidOnly", 1 if hid_only else 0, self._path)

    def set_disk_read_only(self) -> None:
        """Makes the key's disk read-only (SetUReadOnly)."""
        _call("SetUReadOnly", self._path)

    # protected memory
    def read(self, address: int, length: int, password: Password) -> bytes:
        """length bytes of the key's memory at address, under the read password."""
        out = buffer(length)
        p1, p2 = _password(password)
        _call("YRead", out, _short(address, "address"), _short(length, "length"), p1, p2,
              self._path)
        return bytes(out)[:max(length, 0)]

    def write(self, address: int, data: Binary, password: Password) -> None:
        """Writes data (bytes) at address under the write password."""
        data = bytes(data)
        p1, p2 = _password(password)
        _call("YWrite", data, _short(address, "address"), _short(len(data), "length"), p1, p2,
              self._path)

    def read_string(self, address: int, length: int, password: Password,
                    encoding: str = "utf-8") -> str:
        """A text stored by write_string: length bytes, up to the first NUL, decoded."""
        out = buffer(length)
        p1, p2 = _password(password)
        _call("YReadString", out, _short(address, "address"), length, p1, p2, self._path)
        return bytes(out)[:max(length, 0)].split(b"\0", 1)[0].decode(encoding)

    def write_string(self, address: int, text: Text, password: Password) -> None:
        """Writes the text's bytes (no NUL, no length) at address."""
        p1, p2 = _password(password)
        _call("YWriteString", _text(text), _short(address, "address"), p1, p2, self._path)

    def set_read_password(self, write_password: Password, new_password: Password) -> None:
        """Replaces the read password, authorised by the current write password."""
        _call("SetReadPassword", *_password(write_password), *_password(new_password),
              self._path)

    def set_write_password(self, write_password: Password, new_password: Password) -> None:
        """Replaces the write password, authorised by the current one."""
        _call("SetWritePassword", *_password(write_password), *_password(new_password),
              self._path)

    # transform register
    _REGISTER_WRITE = {1: "sWrite", 2: "sWrite_2"}
    _REGISTER_WRITE_EX = {1: "sWriteEx", 2: "sWrite_2Ex", 3: "sWriteEx_New", 4: "sWrite_2Ex_New"}

    def register_read(self) -> int:
        """The register's current answer, as an unsigned 32-bit number."""
        return _unsigned(self._int_out("sRead"))

    def register_write(self, value: int, form: int = 1) -> None:
        """Writes value under the first or second command."""
        _call(self._REGISTER_WRITE[form], _int32(value), self._path)

    def register_transform(self, value: int, form: int = 1) -> int:
        """Writes value under command form 1..4 and returns the key's answer to it."""
        return _unsigned(self._int_out(self._REGISTER_WRITE_EX[form], _int32(value)))

    # block ciphers
    def load_cipher_key(self, key: Union[str, Binary], second: bool = False) -> None:
        """Loads a 16-byte key: a str of up to 32 hex digits, or the 16 bytes themselves."""
        if not isinstance(key, str):
            key = bytes_to_hex(_fixed(key, 16, "a cipher key"))
        _call("SetCal_New" if second else "SetCal_2", _text(key, "a key text"), self._path)

    def cipher_block(self, block: Binary, second: bool = False) -> bytes:
        """One 8-byte block through the key's first (TEA) or second cipher."""
        out = buffer(8)
        _call("Cal_New" if second else "Cal", _fixed(block, 8, "a block"), out, self._path)
        return bytes(out)

    def encrypt_string(self, text: Text, second: bool = False) -> str:
        """The text with its NUL encrypted block by block, as hex digits."""
        text = _text(text)
        count = max(len(text) + 1, 8)
        out = buffer(2 * count + 1)
        _call("EncString_New" if second else "EncString", text, out, self._path)
        return _string(out)

    # on-key SM2
    def generate_key_pair(self) -> KeyPair:
        """The key makes a new key pair (replacing its own) and hands out (d, x, y)."""
        d, x, y = buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE)
        try:
            _call("YT_GenKeyPair", d, x, y, self._path)
            return _string(d), _string(x), _string(y)
        finally:
            ctypes.memset(d, 0, SM2_TEXT_SIZE)

    def store_key_pair(self, private_key: Text, x: Text, y: Text,
                       user_block: Union[Binary, None] = None) -> None:
        """Stores a key pair and its 80-byte user block (zeros when None)."""
        block = None if user_block is None else _fixed(user_block, USER_BLOCK_SIZE, "a user block")
        _call("Set_SM2_KeyPair", _text(private_key, "a private key"), _text(x, "x"), _text(y, "y"),
              block, self._path)

    def public_key(self) -> Tuple[str, str, bytes]:
        """(x, y, user_block) of the key pair the key holds."""
        x, y, block = buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE), buffer(USER_BLOCK_SIZE)
        _call("Get_SM2_PubKey", x, y, block, self._path)
        return _string(x), _string(y), bytes(block)

    def set_pin(self, current_pin: Text, new_pin: Text) -> None:
        """Replaces the key's PIN; both are taken as the tool takes them (up to 16
        characters, zero-filled)."""
        _call("YtSetPin", _pin(current_pin), _pin(new_pin), self._path)

    def sign(self, message: Text, pin: Text, second: bool = False) -> str:
        """The key's signature of message, as 128 hex digits (r then s)."""
        out = buffer(SIGNATURE_SIZE)
        _call("YtSign_2" if second else "YtSign", _text(message, "message"), out, _pin(pin),
              self._path)
        return _string(out)

    def verify(self, signer_id: Text, message: Text, x: Text, y: Text, signature: Text) -> bool:
        """True when the key finds the signature valid for the message, signer ID and public
        key (its verdict byte is 1), False for any other verdict."""
        return self._int_out("YtVerfiy", _text(signer_id, "signer id"), _text(message, "message"),
                             _text(x, "x"), _text(y, "y"), _text(signature, "signature")) == 1

    def encrypt(self, plain: Binary) -> bytes:
        """The key encrypts bytes, 128 at a time, into ciphertexts 97 bytes longer each."""
        plain = bytes(plain)
        size = len(plain) + SM2_OVERHEAD * _pieces(len(plain), KEY_ENCRYPT_PIECE)
        out = buffer(size)
        _call("SM2_EncBuf", plain, out, len(plain), self._path)
        return bytes(out)[:size]

    def decrypt(self, cipher: Binary, pin: Text) -> bytes:
        """The key decrypts what encrypt gave, behind the PIN."""
        cipher = bytes(cipher)
        size = len(cipher) - SM2_OVERHEAD * _pieces(len(cipher), KEY_DECRYPT_PIECE)
        out = buffer(max(size, 0))
        _call("SM2_DecBuf", cipher, out, len(cipher), _pin(pin), self._path)
        return bytes(out)[:max(size, 0)]

    def encrypt_text(self, text: Text) -> str:
        """The key encrypts the text with its NUL; hex digits out (under the lock "ex_sim")."""
        text = _text(text)
        n = len(text) + 1
        size = n + SM2_OVERHEAD * _pieces(n, KEY_ENCRYPT_PIECE)
        out = buffer(2 * size + 1)
        _call("SM2_EncString", text, out, self._path)
        return _string(out)

    def decrypt_text(self, cipher_text: Text, pin: Text, encoding: str = "utf-8") -> str:
        """The text encrypt_text encrypted."""
        cipher_text = _text(cipher_text, "cipher text")
        out = buffer(len(cipher_text) // 2 + 1)  # more than the plaintext can take
        _call("SM2_DecString", cipher_text, out, _pin(pin), self._path)
        return bytes(out).split(b"\0", 1)[0].decode(encoding)


# ---- TEA on the host ------------------------------------------------------------------------

def tea_encrypt(block: Binary, key: Binary) -> bytes:
    """One 8-byte block under a 16-byte key, as the key's first cipher computes it."""
    out = ctypes.create_string_buffer(_fixed(block, 8, "a block"), 8)
    function("EncBySoft")(out, _fixed(key, 16, "a key"))
    return out.raw


def tea_decrypt(block: Binary, key: Binary) -> bytes:
    """Undoes tea_encrypt: one 8-byte block under the same 16-byte key."""
    out = ctypes.create_string_buffer(_fixed(block, 8, "a block"), 8)
    function("DecBySoft")(out, _fixed(key, 16, "a key"))
    return out.raw


def tea_decrypt_string(hex_text: Text, key_text: Text, encoding: str = "utf-8") -> str:
    """Undoes Key.encrypt_string (first cipher) with the same key text."""
    hex_text = _text(hex_text, "hex text")
    size = (len(hex_text) + 1) // 2
    out = buffer(size)
    function("DecString")(hex_text, out, _text(key_text, "a key text"))
    return bytes(out)[:size].split(b"\0", 1)[0].decode(encoding)


# ---- SM2 and SM3 on the host ------------------------------------------------------------------

def sm2_init() -> None:
    """Builds the process-wide SM2 domain. One thread at a time for every sm2_ function."""
    _call("IniSM2")


def sm2_release() -> None:
    """Frees the SM2 domain; sm2_ functions refuse until sm2_init runs again."""
    function("ReleaseSM2")()


@contextlib.contextmanager
def sm2_domain() -> Iterator[None]:
    """with sm2_domain(): ... runs between IniSM2 and ReleaseSM2."""
    sm2_init()
    try:
        yield
    finally:
        sm2_release()


def seed_random() -> None:
    """Seeds the random generator the host SM2 draws from (IniRnd)."""
    function("IniRnd")()


def random_byte() -> int:
    """One random byte, 0 to 255, from that generator (GetRnd)."""
    return function("GetRnd")()


def sm2_generate_key() -> KeyPair:
    """A software key pair (d, x, y) as 64-digit texts."""
    d, x, y = buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE)
    try:
        _call("SM2GenKeyBySoft", d, x, y)
        return _string(d), _string(x), _string(y)
    finally:
        ctypes.memset(d, 0, SM2_TEXT_SIZE)


def sm2_z(signer_id: Text, x: Text, y: Text) -> bytes:
    """Z, the 32-byte SM3 digest of the signer ID and the public key (GetZ)."""
    out = buffer(32)
    function("GetZ")(_text(signer_id, "signer id"), _text(x, "x"), _text(y, "y"), out)
    return bytes(out)


def sm3_message_hash(message: Text) -> bytes:
    """The 32-byte SM3 digest of the message's bytes (GetHashMsgValue)."""
    out = buffer(32)
    function("GetHashMsgValue")(_text(message, "message"), out)
    return bytes(out)


def sm2_e(z: Binary, message_hash: Binary) -> bytes:
    """e = SM3(Z || H), the digest an SM2 signature signs (GetE)."""
    out = buffer(32)
    function("GetE")(_fixed(z, 32, "Z"), _fixed(message_hash, 32, "a hash"), out)
    return bytes(out)


def sm2_sign(signer_id: Text, message: Text, private_key: Text) -> str:
    """The SM2 signature of message, 128 hex digits."""
    out = buffer(SIGNATURE_SIZE)
    _call("SM2Sign", _text(signer_id, "signer id"), _text(message, "message"), None, out,
          _text(private_key, "a private key"))
    return _string(out)


def sm2_verify(signer_id: Text, message: Text, x: Text, y: Text, signature: Text) -> bool:
    """True when the signature verifies, False when it does not; QuorbelError when a text
    cannot be read or the key is not valid."""
    rc = function("SM2Verfiy")(_text(signer_id, "signer id"), _text(message, "message"),
                               _text(x, "x"), _text(y, "y"), _text(signature, "signature"))
    if rc == ResultCode.RC_SM2_VERIFY:
        return False
    _check(rc, "SM2Verfiy")
    return True


def sm2_encrypt(plain: Binary, x: Text, y: Text) -> bytes:
    """04 || x1 || y1 || C2 || C3: 97 bytes more than plain."""
    plain = bytes(plain)
    out = buffer(len(plain) + SM2_OVERHEAD)
    _call("SM2Enc", plain, len(plain), out, _text(x, "x"), _text(y, "y"))
    return bytes(out)[:len(plain) + SM2_OVERHEAD]


def sm2_decrypt(cipher: Binary, private_key: Text) -> bytes:
    """The plaintext of what sm2_encrypt gave, under the private key."""
    cipher = bytes(cipher)
    size = max(len(cipher) - SM2_OVERHEAD, 0)
    out = buffer(size)
    _call("SM2Dec", cipher, len(cipher), out, _text(private_key, "a private key"))
    return bytes(out)[:size]


def sm2_encrypt_string(text: Text, x: Text, y: Text) -> str:
    """The text with its NUL, encrypted in pieces of 128 bytes, as hex digits."""
    text = _text(text)
    n = len(text) + 1
    out = buffer(2 * (n + SM2_OVERHEAD * _pieces(n, KEY_ENCRYPT_PIECE)) + 1)
    _call("SM2EncString", text, out, _text(x, "x"), _text(y, "y"))
    return _string(out)


def sm2_decrypt_string(cipher_text: Text, private_key: Text, encoding: str = "utf-8") -> str:
    """The text sm2_encrypt_string encrypted."""
    # The library takes its arguments as writable texts; it is given copies.
    cipher = ctypes.create_string_buffer(_text(cipher_text, "cipher text"))
    key = ctypes.create_string_buffer(_text(private_key, "a private key"))
    out = buffer(len(cipher_text) // 2 + 1)  # more than the plaintext can take
    try:
        _check(function(SM2_DEC_STRING_SYMBOL)(cipher, out, key), "SM2DecString")
    finally:
        ctypes.memset(key, 0, ctypes.sizeof(key))
    return bytes(out).split(b"\0", 1)[0].decode(encoding)
