# SPDX-License-Identifier: BSD-2-Clause
"""Loading the shared library and declaring every export's C signature."""

import ctypes
import os
import sys
import threading

from ctypes import POINTER, c_char_p, c_int, c_short, c_ubyte, c_void_p

_int_p = POINTER(c_int)
_bytes_p = c_void_p  # buffers are passed as ctypes arrays or bytes
_void = None

# The decorated name SM2DecString is exported under (it is a C++ function).
SM2_DEC_STRING_SYMBOL = (
    "?SM2DecString@@YAHPEAD00@Z" if sys.platform == "win32" else "_Z12SM2DecStringPcS_S_")

# name: (result type, argument types)
PROTOTYPES = {
    "IsF": (c_int, []),
    "ByteArrayToHexString": (c_void_p, [_bytes_p, _bytes_p, c_int]),
    "HexStringToByteArray": (c_int, [c_char_p, _bytes_p]),
    "HexStringToByteArrayEx": (c_int, [c_char_p, _bytes_p]),
    "GetLen": (c_int, [c_char_p]),
    "FindPort": (c_int, [c_int, _bytes_p]),
    "FindU": (c_int, [c_int, _bytes_p]),
    "IsUReadOnly": (c_int, [_int_p, c_char_p]),
    "SetHidOnly": (c_int, [c_int, c_char_p]),
    "SetUReadOnly": (c_int, [c_char_p]),
    "NT_GetIDVersion": (c_int, [_int_p, c_char_p]),
    "NT_GetVersionEx": (c_int, [_int_p, c_char_p]),
    "GetID": (c_int, [_int_p, _int_p, c_char_p]),
    "GetChipID": (c_int, [_bytes_p, c_char_p]),
    "ReSet": (c_int, [c_char_p]),
    "YRead": (c_int, [_bytes_p, c_short, c_short, c_char_p, c_char_p, c_char_p]),
    "YWrite": (c_int, [_bytes_p, c_short, c_short, c_char_p, c_char_p, c_char_p]),
    "YReadString": (c_int, [_bytes_p, c_short, c_int, c_char_p, c_char_p, c_char_p]),
    "YWriteString": (c_int, [c_char_p, c_short, c_char_p, c_char_p, c_char_p]),
    "SetReadPassword": (c_int, [c_char_p] * 5),
    "SetWritePassword": (c_int, [c_char_p] * 5),
    "sRead": (c_int, [_int_p, c_char_p]),
    "sWrite": (c_int, [c_int, c_char_p]),
    "sWrite_2": (c_int, [c_int, c_char_p]),
    "sWriteEx": (c_int, [c_int, _int_p, c_char_p]),
    "sWrite_2Ex": (c_int, [c_int, _int_p, c_char_p]),
    "sWriteEx_New": (c_int, [c_int, _int_p, c_char_p]),
    "sWrite_2Ex_New": (c_int, [c_int, _int_p, c_char_p]),
    "SetCal_2": (c_int, [c_char_p, c_char_p]),
    "SetCal_New": (c_int, [c_char_p, c_char_p]),
    "Cal": (c_int, [_bytes_p, _bytes_p, c_char_p]),
    "Cal_New": (c_int, [_bytes_p, _bytes_p, c_char_p]),
    "EncString": (c_int, [c_char_p, _bytes_p, c_char_p]),
    "EncString_New": (c_int, [c_char_p, _bytes_p, c_char_p]),
    "EncBySoft": (_void, [_bytes_p, _bytes_p]),
    "DecBySoft": (_void, [_bytes_p, _bytes_p]),
    "DecString": (_void, [c_char_p, _bytes_p, c_char_p]),
    "IniSM2": (c_int, []),
    "ReleaseSM2": (_void, []),
    "IniRnd": (_void, []),
    "GetRnd": (c_int, []),
    "SM2GenKeyBySoft": (c_int, [_bytes_p, _bytes_p, _bytes_p]),
    "GetZ": (_void, [c_char_p, c_char_p, c_char_p, _bytes_p]),
    "GetHashMsgValue": (_void, [c_char_p, _bytes_p]),
    "GetE": (_void, [_bytes_p, _bytes_p, _bytes_p]),
    "SM2Sign": (c_int, [c_char_p, c_char_p, c_char_p, _bytes_p, c_char_p]),
    "SM2Verfiy": (c_int, [c_char_p] * 5),
    "SM2Enc": (c_int, [_bytes_p, c_int, _bytes_p, c_char_p, c_char_p]),
    "SM2Dec": (c_int, [_bytes_p, c_int, _bytes_p, c_char_p]),
    "SM2EncString": (c_int, [c_char_p, _bytes_p, c_char_p, c_char_p]),
    SM2_DEC_STRING_SYMBOL: (c_int, [_bytes_p, _bytes_p, _bytes_p]),
    "YT_GenKeyPair": (c_int, [_bytes_p, _bytes_p, _bytes_p, c_char_p]),
    "Set_SM2_KeyPair": (c_int, [c_char_p, c_char_p, c_char_p, _bytes_p, c_char_p]),
    "Get_SM2_PubKey": (c_int, [_bytes_p, _bytes_p, _bytes_p, c_char_p]),
    "YtSetPin": (c_int, [_bytes_p, _bytes_p, c_char_p]),
    "YtSign": (c_int, [c_char_p, _bytes_p, _bytes_p, c_char_p]),
    "YtSign_2": (c_int, [c_char_p, _bytes_p, _bytes_p, c_char_p]),
    "YtVerfiy": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, _int_p, c_char_p]),
    "SM2_EncBuf": (c_int, [_bytes_p, _bytes_p, c_int, c_char_p]),
    "SM2_DecBuf": (c_int, [_bytes_p, _bytes_p, c_int, _bytes_p, c_char_p]),
    "SM2_EncString": (c_int, [c_char_p, _bytes_p, c_char_p]),
    "SM2_DecString": (c_int, [c_char_p, _bytes_p, _bytes_p, c_char_p]),
}

DEFAULT_LIBRARY = "quorbel.dll" if sys.platform == "win32" else "libquorbel.so.6"

_lock = threading.Lock()
_library = None


class LibraryNotFoundError(OSError):
    """The Quorbel library cannot be loaded: neither $QUORBEL_LIBRARY nor the installed soname."""


def library_name() -> str:
    """The library to load: $QUORBEL_LIBRARY when set, else the installed soname."""
    return os.environ.get("QUORBEL_LIBRARY") or DEFAULT_LIBRARY


def load() -> ctypes.CDLL:
    """The loaded library with every prototype declared, loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            name = library_name()
            try:
                library = ctypes.CDLL(name)
            except OSError as error:
                raise LibraryNotFoundError(
                    f"the Quorbel library {name} cannot be loaded ({error}); install it "
                    "(Debian: libquorbel6), or set QUORBEL_LIBRARY to the library's path "
                    "(libquorbel-emu.so for the emulator)") from error
            for name, (restype, argtypes) in PROTOTYPES.items():
                function = getattr(library, name)
                function.restype = restype
                function.argtypes = argtypes
            _library = library
        return _library


def function(name: str):
    """The export name of the loaded library, its prototype declared."""
    return getattr(load(), name)


def buffer(size: int) -> ctypes.Array:
    """A zeroed buffer of size bytes (at least one, so that it always has an address)."""
    return (c_ubyte * max(size, 1))()
