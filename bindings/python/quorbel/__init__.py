# SPDX-License-Identifier: BSD-2-Clause
"""Quorbel for Python: the USB security key and host SM2/SM3 through libquorbel.

The shared library is $QUORBEL_LIBRARY when that is set, else the installed libquorbel.so.6
(quorbel.dll on Windows), found by the system's loader; point QUORBEL_LIBRARY at
libquorbel-emu.so to work against the quorbel-emulator daemon. When it cannot be loaded,
the first call raises LibraryNotFoundError, which says so.

Binary data is bytes, in and out: memory, cipher blocks and keys, ciphertexts, digests, the
user block; bytes, bytearray and memoryview are taken, anything else (an int above all, which
bytes() would turn into that many zero bytes) is refused with TypeError before anything is
sent. Hex text (str) is kept where it is the value's own form: SM2 private keys, coordinates
and signatures (the 64- and 128-digit texts the library, the quorbel tool and other SM2
software exchange), the identities (as the tool prints them), and the results of the
*_string/*_text functions, whose product is a hex text. Texts go in as str (UTF-8) or bytes;
every output is sized from the bytes sent, never from a str's length. PINs and passwords are
taken as the quorbel tool takes them: a PIN is up to 16 characters (str or bytes), sent
zero-filled to 16 bytes; a password is "FFFFFFFF:FFFFFFFF", 16 hex digits, or a pair of words
of 1 to 8 hex digits each, and anything else is refused with ValueError before it is sent.

The host SM2 functions set the process-wide SM2 domain up on first use (sm2_init builds it
again, sm2_release frees it until the next use).

A failed call raises QuorbelError, which carries the result code (a ResultCode), its name
and hint.

    key = quorbel.Key()                     # the first HID key; Key(path) for another
    print(key.id())                         # 5152424C00000001
    key.write(0, b"hello", "FFFFFFFF:FFFFFFFF")
    d, x, y = quorbel.sm2_generate_key()
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import socket
import stat
import threading
from typing import Iterator, Sequence, Tuple, Union

from . import result_codes
from ._native import (SM2_DEC_STRING_SYMBOL, LibraryNotFoundError, buffer, function,
                      library_name, load)
from ._version import __version__
from .result_codes import RESULT_CODES, ResultCode, hint_of, name_of

Text = Union[str, bytes, bytearray, memoryview]
Binary = Union[bytes, bytearray, memoryview]
Password = Union[str, bytes, Sequence[Union[str, bytes]]]
KeyPair = Tuple[str, str, str]

__all__ = [
    "__version__", "Key", "QuorbelError", "EmulatorNotFoundError", "LibraryNotFoundError",
    "ResultCode", "RESULT_CODES",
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
        # The library's hints name its C calls; here the Python one does the same.
        self.hint: str = hint_of(code).replace("call IniSM2 first", "call quorbel.sm2_init() first")
        self.function: str = function_name
        where = f"{function_name}: " if function_name else ""
        super().__init__(f"{where}{self.name} ({int(code)}): {self.hint}")


class EmulatorNotFoundError(QuorbelError):
    """The library is libquorbel-emu and no quorbel-emulator daemon answers at its socket.

    code is RC_NO_KEY, as the library gives it; socket is the path tried.
    """

    def __init__(self, socket_path: str, why: str, function_name: str) -> None:
        super().__init__(ResultCode.RC_NO_KEY, function_name)
        self.socket: str = socket_path
        self.args = (f"{function_name}: {why}",)


def _check(rc: int, function_name: str) -> None:
    if rc != ResultCode.RC_OK:
        raise QuorbelError(rc, function_name)


def _call(name: str, *args: object) -> None:
    _check(function(name)(*args), name)


def _text(value: Text, what: str = "text") -> bytes:
    """A str or bytes argument as the NUL-terminated bytes the library reads."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        value = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    # The library stops at the first NUL: a text holding one would be taken for less than given.
    if b"\0" in value:
        raise ValueError(f"{what} must not contain a NUL character")
    return value


def _path(path: Union[str, bytes]) -> bytes:
    return os.fsencode(path) if isinstance(path, str) else _text(path, "key path")


def _binary(value: Binary, what: str) -> bytes:
    """bytes, bytearray or memoryview as bytes; bytes(5) would be five zero bytes, bytes("x")
    a guess at an encoding, so nothing else is taken."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be bytes, bytearray or memoryview, not "
                        f"{type(value).__name__}")
    return bytes(value)


def _fixed(value: Binary, size: int, what: str) -> bytes:
    value = _binary(value, what)
    if len(value) != size:
        raise ValueError(f"{what} must be exactly {size} bytes, not {len(value)}")
    return value


def _pin(pin: Text) -> bytes:
    """A PIN as the tool takes it: up to 16 characters, zero-filled to the 16 bytes sent."""
    pin = pin.encode("utf-8") if isinstance(pin, str) else _binary(pin, "a PIN")
    if len(pin) > PIN_SIZE:
        raise ValueError(f"a PIN is at most {PIN_SIZE} characters, not {len(pin)}")
    return pin.ljust(PIN_SIZE, b"\0")


def _integer(value: int, what: str) -> int:
    # bool is an int, but True for a length is a mistake, not a 1.
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return value


def _short(value: int, what: str) -> int:
    # The library takes these as 16-bit numbers; a larger one would silently mean another.
    if not -32768 <= _integer(value, what) <= 32767:
        raise ValueError(f"{what} {value} does not fit a 16-bit number")
    return value


def _int32(value: int, what: str = "a value") -> int:
    """A 32-bit value given as signed or unsigned, as the C int the library takes."""
    if not -(1 << 31) <= _integer(value, what) < (1 << 32):
        raise ValueError(f"{value} does not fit 32 bits")
    return value - (1 << 32) if value >= (1 << 31) else value


def _unsigned(value: int) -> int:
    return value & 0xFFFFFFFF


def _string(buf: ctypes.Array) -> str:
    """A NUL-terminated text from a buffer, as str."""
    return bytes(buf).split(b"\0", 1)[0].decode("latin-1")


def _pieces(length: int, piece: int) -> int:
    return -(-length // piece)


_HEX_DIGITS = frozenset(b"0123456789abcdefABCDEF")


def _password(password: Password) -> Tuple[bytes, bytes]:
    """A password as the quorbel tool takes it, as the library's two word texts:
    "FFFFFFFF:FFFFFFFF", "FFFFFFFFFFFFFFFF" (16 digits), or ("FFFFFFFF", "FFFFFFFF"); each word
    1 to 8 hex digits. The library would read a foreign character as 0 and send another
    password than the one meant, so a malformed one is refused here."""
    if isinstance(password, (str, bytes, bytearray)):
        text = _text(password, "a password")
        if b":" in text:
            words = text.split(b":", 1)
        elif len(text) == 16:
            words = [text[:8], text[8:]]
        else:
            raise ValueError("a password is two words of hex digits, like FFFFFFFF:FFFFFFFF")
    elif isinstance(password, (tuple, list)) and len(password) == 2:
        words = [_text(word, "a password word") for word in password]
    else:
        raise TypeError("a password is a str like 'FFFFFFFF:FFFFFFFF' or a pair of words, not "
                        f"{type(password).__name__}")
    for word in words:
        if not 1 <= len(word) <= 8 or not _HEX_DIGITS.issuperset(word):
            raise ValueError("each word of a password is 1 to 8 hex digits, like "
                             "FFFFFFFF:FFFFFFFF")
    return words[0], words[1]


# ---- frame and hexadecimal text ----------------------------------------------------------

def is_bound() -> bool:
    """True when the library is loaded and answers IsF."""
    return function("IsF")() == 1


def bytes_to_hex(data: Binary) -> str:
    """Two uppercase digits per byte of data (bytes, bytearray or memoryview)."""
    data = _binary(data, "data")
    if not data:
        return ""
    out = buffer(2 * len(data) + 1)
    function("ByteArrayToHexString")(data, out, len(data))
    return _string(out)


def hex_to_bytes(text: Text) -> bytes:
    """The bytes of a hex text (str or bytes), read as the library reads it (an odd last digit
    is a byte, a foreign character a 0)."""
    text = _text(text)
    out = buffer((len(text) + 1) // 2)
    function("HexStringToByteArray")(text, out)
    return bytes(out)[:(len(text) + 1) // 2]


def hex_to_bytes_ex(text: Text) -> bytes:
    """As hex_to_bytes over at most the first 32 characters: at most 16 bytes."""
    text = _text(text)
    count = (min(len(text), 32) + 1) // 2
    out = buffer(16)
    function("HexStringToByteArrayEx")(text, out)
    return bytes(out)[:count]


def text_length(text: Text) -> int:
    """GetLen: the length in bytes of the text (str, as UTF-8, or bytes) with its NUL."""
    return function("GetLen")(_text(text))


# ---- discovery -------------------------------------------------------------------------

def _on_emulator() -> bool:
    """Whether the library loaded is libquorbel-emu (under any name it was loaded by)."""
    load()
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            fields = (line.split(None, 5) for line in maps)
            paths = {f[5].strip() for f in fields if len(f) == 6 and f[5].startswith("/")}
    except OSError:
        return False
    return any(os.path.basename(os.path.realpath(p)).startswith("libquorbel-emu")
               for p in paths)


def _default_emulator_socket() -> str:
    """The daemon's own default: $XDG_RUNTIME_DIR/quorbel-emulator.sock, else
    /tmp/quorbel-emulator-<user>/quorbel-emulator.sock (the rule of
    emulator/address/emulator_address.h, which a test holds this to)."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return runtime + "/quorbel-emulator.sock"
    import pwd  # the emulator is a Linux program; Windows has no pwd

    user = str(os.geteuid())
    try:
        name = pwd.getpwuid(os.geteuid()).pw_name
        if name and "/" not in name:
            user = name
    except KeyError:
        pass
    return f"/tmp/quorbel-emulator-{user}/quorbel-emulator.sock"


def _emulator_socket() -> str:
    """The socket libquorbel-emu reaches: $QUORBEL_EMULATOR, else the daemon's default."""
    return os.environ.get("QUORBEL_EMULATOR") or _default_emulator_socket()


def _no_daemon(path: str) -> Union[str, None]:
    """Why no daemon answers at path, as the quorbel tool says it; None when one does."""
    start = ("start one with `quorbel-emulator`" if path == _default_emulator_socket()
             else f"start one with `quorbel-emulator --socket {path}`")
    try:
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            return f"no emulator at {path}: it is not a socket"
    except OSError:
        return f"no emulator at {path}: {start}"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.setblocking(False)  # a full backlog is a daemon too
        try:
            probe.connect(path)
        except (ConnectionRefusedError, FileNotFoundError):
            return f"no daemon answers at {path} (a socket left by a daemon that stopped): {start}"
        except OSError:
            pass  # cannot tell: the library's own connection will say
    return None


def _walk(name: str, size: int) -> "list[str]":
    found = []
    while True:
        out = buffer(size)
        if function(name)(len(found), out) != ResultCode.RC_OK:
            break
        found.append(os.fsdecode(bytes(out).split(b"\0", 1)[0]))
    # libquorbel-emu finds nothing when no daemon answers, as a machine without keys would;
    # the quorbel tool says so, and so does this.
    if not found and _on_emulator():
        path = _emulator_socket()
        why = _no_daemon(path)
        if why:
            raise EmulatorNotFoundError(path, why, name)
    return found


def hid_keys() -> "list[str]":
    """The device paths of the HID keys, in the order of the system's walk. On libquorbel-emu
    with no daemon at its socket, EmulatorNotFoundError instead of an empty list."""
    return _walk("FindPort", FIND_PORT_PATH_SIZE)


def key_disks() -> "list[str]":
    """The key disks' paths, such as "\\\\.\\E:"; EmulatorNotFoundError as hid_keys."""
    return _walk("FindU", FIND_U_PATH_SIZE)


def is_read_only(drive: Text) -> bool:
    """Whether the key disk at drive (a str or bytes such as "E:") is write-protected."""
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

    def id(self) -> str:
        """The key's identity as the quorbel tool prints it: 16 uppercase hex digits, the
        8 identity bytes in order ("5152424C00000001")."""
        high, low = self.id_words()
        return f"{high:08X}{low:08X}"

    def id_words(self) -> Tuple[int, int]:
        """The 8 identity bytes as the library gives them: two unsigned words (bytes 0..3,
        4..7, most significant byte first)."""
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
        """length bytes (an int) of the key's memory at address (an int), under the read
        password."""
        out = buffer(_short(length, "length"))
        p1, p2 = _password(password)
        _call("YRead", out, _short(address, "address"), _short(length, "length"), p1, p2,
              self._path)
        return bytes(out)[:max(length, 0)]

    def write(self, address: int, data: Binary, password: Password) -> None:
        """Writes data (bytes, bytearray or memoryview) at address (an int) under the write
        password."""
        data = _binary(data, "data")
        p1, p2 = _password(password)
        _call("YWrite", data, _short(address, "address"), _short(len(data), "length"), p1, p2,
              self._path)

    def read_string(self, address: int, length: int, password: Password,
                    encoding: str = "utf-8") -> str:
        """A text stored by write_string: length bytes (an int) at address, up to the first
        NUL, decoded."""
        length = _int32(length, "length")
        # A length past the memory fits no address: the library refuses it before writing
        # anything, and says which bound it crosses.
        out = buffer(length if length <= MEMORY_SIZE else 0)
        p1, p2 = _password(password)
        _call("YReadString", out, _short(address, "address"), length, p1, p2, self._path)
        return bytes(out)[:max(length, 0)].split(b"\0", 1)[0].decode(encoding)

    def write_string(self, address: int, text: Text, password: Password) -> None:
        """Writes the text's bytes (str as UTF-8, or bytes; no NUL, no length) at address."""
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
        """Writes value (an int of 32 bits, signed or unsigned) under the first or second
        command."""
        _call(self._REGISTER_WRITE[form], _int32(value), self._path)

    def register_transform(self, value: int, form: int = 1) -> int:
        """Writes value (an int of 32 bits) under command form 1..4 and returns the key's
        answer to it."""
        return _unsigned(self._int_out(self._REGISTER_WRITE_EX[form], _int32(value)))

    # block ciphers
    def load_cipher_key(self, key: Union[str, Binary], second: bool = False) -> None:
        """Loads a 16-byte key: a str of up to 32 hex digits, or the 16 bytes themselves
        (bytes, bytearray or memoryview)."""
        if not isinstance(key, str):
            key = bytes_to_hex(_fixed(key, 16, "a cipher key"))
        _call("SetCal_New" if second else "SetCal_2", _text(key, "a key text"), self._path)

    def cipher_block(self, block: Binary, second: bool = False) -> bytes:
        """One block of exactly 8 bytes through the key's first (TEA) or second cipher."""
        out = buffer(8)
        _call("Cal_New" if second else "Cal", _fixed(block, 8, "a block"), out, self._path)
        return bytes(out)

    def encrypt_string(self, text: Text, second: bool = False) -> str:
        """The text (str as UTF-8, or bytes) with its NUL, zero-padded to 8 bytes when shorter,
        encrypted 8 bytes at a time, as hex digits. The bytes after the last whole block (the
        last (length + 1) mod 8) are NOT encrypted: they stand in the clear in the result."""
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
        """Stores a key pair (64-digit hex texts) and its user block of exactly 80 bytes
        (zeros when None)."""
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
        """The key's signature of message (str as UTF-8, or bytes), as 128 hex digits (r then
        s); pin as set_pin takes it."""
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
        """The key encrypts bytes (bytes, bytearray or memoryview), 128 at a time, into
        ciphertexts 97 bytes longer each."""
        plain = _binary(plain, "plain")
        size = len(plain) + SM2_OVERHEAD * _pieces(len(plain), KEY_ENCRYPT_PIECE)
        out = buffer(size)
        _call("SM2_EncBuf", plain, out, len(plain), self._path)
        return bytes(out)[:size]

    def decrypt(self, cipher: Binary, pin: Text) -> bytes:
        """The key decrypts what encrypt gave (bytes), behind the PIN."""
        cipher = _binary(cipher, "cipher")
        size = len(cipher) - SM2_OVERHEAD * _pieces(len(cipher), KEY_DECRYPT_PIECE)
        out = buffer(max(size, 0))
        _call("SM2_DecBuf", cipher, out, len(cipher), _pin(pin), self._path)
        return bytes(out)[:max(size, 0)]

    def encrypt_text(self, text: Text) -> str:
        """The key encrypts the text (str as UTF-8, or bytes) with its NUL; hex digits out
        (under the lock "ex_sim")."""
        text = _text(text)
        n = len(text) + 1
        size = n + SM2_OVERHEAD * _pieces(n, KEY_ENCRYPT_PIECE)
        out = buffer(2 * size + 1)
        _call("SM2_EncString", text, out, self._path)
        return _string(out)

    def decrypt_text(self, cipher_text: Text, pin: Text, encoding: str = "utf-8") -> str:
        """The text encrypt_text encrypted, from its hex text (str or bytes)."""
        cipher_text = _text(cipher_text, "cipher text")
        out = buffer(len(cipher_text) // 2 + 1)  # of the bytes sent: more than the text can take
        _call("SM2_DecString", cipher_text, out, _pin(pin), self._path)
        return bytes(out).split(b"\0", 1)[0].decode(encoding)


# ---- TEA on the host ------------------------------------------------------------------------

def tea_encrypt(block: Binary, key: Binary) -> bytes:
    """One block of exactly 8 bytes under a key of exactly 16 bytes, as the key's first cipher
    computes it."""
    out = ctypes.create_string_buffer(_fixed(block, 8, "a block"), 8)
    function("EncBySoft")(out, _fixed(key, 16, "a key"))
    return out.raw


def tea_decrypt(block: Binary, key: Binary) -> bytes:
    """Undoes tea_encrypt: one 8-byte block under the same 16-byte key."""
    out = ctypes.create_string_buffer(_fixed(block, 8, "a block"), 8)
    function("DecBySoft")(out, _fixed(key, 16, "a key"))
    return out.raw


def tea_decrypt_string(hex_text: Text, key_text: Text, encoding: str = "utf-8") -> str:
    """Undoes Key.encrypt_string (first cipher) with the same key text (str or bytes): the
    whole blocks decrypted, the bytes behind them (left in the clear) as they are."""
    hex_text = _text(hex_text, "hex text")
    size = (len(hex_text) + 1) // 2
    out = buffer(size)
    function("DecString")(hex_text, out, _text(key_text, "a key text"))
    return bytes(out)[:size].split(b"\0", 1)[0].decode(encoding)


# ---- SM2 and SM3 on the host ------------------------------------------------------------------

_domain_lock = threading.Lock()
_domain_ready = False


def sm2_init() -> None:
    """Builds (or builds again) the process-wide SM2 domain. The sm2_ functions do it on
    first use, so this is needed only to choose when it happens. The library's SM2 is for one
    thread at a time: every sm2_ function."""
    global _domain_ready
    with _domain_lock:
        _domain_ready = False
        _call("IniSM2")
        _domain_ready = True


def sm2_release() -> None:
    """Frees the SM2 domain; the next sm2_ function that needs it builds it again."""
    global _domain_ready
    with _domain_lock:
        function("ReleaseSM2")()
        _domain_ready = False


def _domain() -> None:
    """The domain, set up on first use (the library refuses every SM2 call without it)."""
    global _domain_ready
    with _domain_lock:
        if not _domain_ready:
            _call("IniSM2")
            _domain_ready = True


@contextlib.contextmanager
def sm2_domain() -> Iterator[None]:
    """with sm2_domain(): ... runs between a fresh domain and its release (IniSM2 ...
    ReleaseSM2), for callers that want it freed afterwards."""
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
    _domain()
    d, x, y = buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE), buffer(SM2_TEXT_SIZE)
    try:
        _call("SM2GenKeyBySoft", d, x, y)
        return _string(d), _string(x), _string(y)
    finally:
        ctypes.memset(d, 0, SM2_TEXT_SIZE)


def sm2_z(signer_id: Text, x: Text, y: Text) -> bytes:
    """Z, the 32-byte SM3 digest of the signer ID and the public key (texts: str or bytes)
    (GetZ)."""
    out = buffer(32)
    function("GetZ")(_text(signer_id, "signer id"), _text(x, "x"), _text(y, "y"), out)
    return bytes(out)


def sm3_message_hash(message: Text) -> bytes:
    """The 32-byte SM3 digest of the message's bytes (str as UTF-8, or bytes)
    (GetHashMsgValue)."""
    out = buffer(32)
    function("GetHashMsgValue")(_text(message, "message"), out)
    return bytes(out)


def sm2_e(z: Binary, message_hash: Binary) -> bytes:
    """e = SM3(Z || H) of two digests of exactly 32 bytes, the digest an SM2 signature signs
    (GetE)."""
    out = buffer(32)
    function("GetE")(_fixed(z, 32, "Z"), _fixed(message_hash, 32, "a hash"), out)
    return bytes(out)


def sm2_sign(signer_id: Text, message: Text, private_key: Text) -> str:
    """The SM2 signature of message (str as UTF-8, or bytes) under the private key (a 64-digit
    text), 128 hex digits."""
    _domain()
    out = buffer(SIGNATURE_SIZE)
    _call("SM2Sign", _text(signer_id, "signer id"), _text(message, "message"), None, out,
          _text(private_key, "a private key"))
    return _string(out)


def sm2_verify(signer_id: Text, message: Text, x: Text, y: Text, signature: Text) -> bool:
    """True when the signature verifies, False when it does not; QuorbelError when a text
    cannot be read or the key is not valid."""
    _domain()
    rc = function("SM2Verfiy")(_text(signer_id, "signer id"), _text(message, "message"),
                               _text(x, "x"), _text(y, "y"), _text(signature, "signature"))
    if rc == ResultCode.RC_SM2_VERIFY:
        return False
    _check(rc, "SM2Verfiy")
    return True


def sm2_encrypt(plain: Binary, x: Text, y: Text) -> bytes:
    """04 || x1 || y1 || C2 || C3 of plain (bytes, bytearray or memoryview): 97 bytes more."""
    plain = _binary(plain, "plain")
    _domain()
    out = buffer(len(plain) + SM2_OVERHEAD)
    _call("SM2Enc", plain, len(plain), out, _text(x, "x"), _text(y, "y"))
    return bytes(out)[:len(plain) + SM2_OVERHEAD]


def sm2_decrypt(cipher: Binary, private_key: Text) -> bytes:
    """The plaintext of what sm2_encrypt gave (bytes), under the private key."""
    cipher = _binary(cipher, "cipher")
    _domain()
    size = max(len(cipher) - SM2_OVERHEAD, 0)
    out = buffer(size)
    _call("SM2Dec", cipher, len(cipher), out, _text(private_key, "a private key"))
    return bytes(out)[:size]


def sm2_encrypt_string(text: Text, x: Text, y: Text) -> str:
    """The text (str as UTF-8, or bytes) with its NUL, encrypted in pieces of 128 bytes, as
    hex digits."""
    text = _text(text)
    _domain()
    n = len(text) + 1
    out = buffer(2 * (n + SM2_OVERHEAD * _pieces(n, KEY_ENCRYPT_PIECE)) + 1)
    _call("SM2EncString", text, out, _text(x, "x"), _text(y, "y"))
    return _string(out)


def sm2_decrypt_string(cipher_text: Text, private_key: Text, encoding: str = "utf-8") -> str:
    """The text sm2_encrypt_string encrypted, from its hex text (str or bytes)."""
    sent = _text(cipher_text, "cipher text")
    secret = _text(private_key, "a private key")
    _domain()
    # The library takes its arguments as writable texts; it is given copies.
    cipher = ctypes.create_string_buffer(sent)
    key = ctypes.create_string_buffer(secret)
    out = buffer(len(sent) // 2 + 1)  # of the bytes sent: more than the plaintext can take
    try:
        _check(function(SM2_DEC_STRING_SYMBOL)(cipher, out, key), "SM2DecString")
    finally:
        ctypes.memset(key, 0, ctypes.sizeof(key))
    return bytes(out).split(b"\0", 1)[0].decode(encoding)
