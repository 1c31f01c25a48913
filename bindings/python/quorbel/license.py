# SPDX-License-Identifier: BSD-2-Clause
"""The licensing kit for Python: libquorbel-license over ctypes.

The kit is $QUORBEL_LICENSE_LIBRARY when that is set, else libquorbel-license.so.1 as the
system's loader finds it. It loads libquorbel itself: $QUORBEL_LIBRARY when set (point it at
libquorbel-emu.so.6 for the emulator daemon), else libquorbel.so.6.

    lic = License()
    lic.load_vendor_public("acme.key.pub")
    lic.product = 7
    lic.set_read_password("11111111", "22222222")
    lic.set_pin(b"1234567890ABCDEF")
    terms = lic.check(features=1 << 1)      # LicenseError(reason) when it does not hold
    data = lic.unseal(open("model.sealed", "rb").read())
    lic.present()                            # now and then: the key is still there

The kit keeps the PIN and read password it is given in locked memory and clears them; the
copies Python itself made of them (str and bytes objects) it cannot clear.

docs/licensing.md is the guide.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, c_char, c_char_p, c_int, c_int64, c_size_t, c_uint16, c_uint32
from ctypes import c_uint64, c_void_p

NAME_MAX = 64
MAX_LIMITS = 16


class _Limit(ctypes.Structure):
    _fields_ = [("id", c_uint16), ("value", c_uint32)]


class _Terms(ctypes.Structure):
    _fields_ = [("product", c_uint32), ("serial", c_uint64), ("issued", c_int64),
                ("expires", c_int64), ("features", c_uint64), ("limitCount", c_uint32),
                ("limits", _Limit * MAX_LIMITS), ("name", c_char * (NAME_MAX + 1))]


class _Info(ctypes.Structure):
    _fields_ = [("terms", _Terms), ("keyId", c_char * 17), ("chipId", c_char * 33),
                ("publicX", c_char * 65), ("publicY", c_char * 65), ("productSealing", c_int)]


_PROTOTYPES = {
    "quorbel_license_reason_name": (c_char_p, [c_int]),
    "quorbel_license_reason_text": (c_char_p, [c_int]),
    "quorbel_license_open": (c_int, [POINTER(c_void_p), c_char_p]),
    "quorbel_license_close": (None, [c_void_p]),
    "quorbel_license_set_vendor_key": (c_int, [c_void_p, c_char_p, c_char_p]),
    "quorbel_license_load_vendor_public": (c_int, [c_void_p, c_char_p]),
    "quorbel_license_set_product": (c_int, [c_void_p, c_uint32]),
    "quorbel_license_set_read_password": (c_int, [c_void_p, c_char_p, c_char_p]),
    "quorbel_license_set_pin": (c_int, [c_void_p, c_char_p, c_size_t]),
    "quorbel_license_set_key": (c_int, [c_void_p, c_char_p]),
    "quorbel_license_revoke": (c_int, [c_void_p, c_uint64]),
    "quorbel_license_set_state_dir": (c_int, [c_void_p, c_char_p]),
    "quorbel_license_check": (c_int, [c_void_p, c_uint64]),
    "quorbel_license_present": (c_int, [c_void_p]),
    "quorbel_license_info": (c_int, [c_void_p, POINTER(_Info)]),
    "quorbel_license_unseal": (c_int, [c_void_p, c_char_p, c_size_t, c_void_p, c_size_t,
                                       POINTER(c_size_t)]),
}

_kit = None


def _load():
    global _kit
    if _kit is None:
        kit = ctypes.CDLL(os.environ.get("QUORBEL_LICENSE_LIBRARY") or "libquorbel-license.so.1")
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(kit, name)
            function.restype = result
            function.argtypes = arguments
        _kit = kit
    return _kit


class LicenseError(Exception):
    """A call of the kit that did not give QL_OK: `reason` (a number) and `name` ("QL_...")."""

    def __init__(self, reason: int, doing: str):
        kit = _load()
        self.reason = reason
        self.name = kit.quorbel_license_reason_name(reason).decode()
        super().__init__(f"{doing}: {self.name}: "
                         f"{kit.quorbel_license_reason_text(reason).decode()}")


def _need(reason: int, doing: str) -> None:
    if reason != 0:
        raise LicenseError(reason, doing)


class License:
    """One context of the kit, over one key (the first HID key unless `key_path` is given)."""

    def __init__(self, key_path: str = "", library: str | None = None):
        kit = _load()
        handle = c_void_p()
        library = library or os.environ.get("QUORBEL_LIBRARY")
        _need(kit.quorbel_license_open(ctypes.byref(handle),
                                       library.encode() if library else None),
              "opening the licensing kit")
        self._kit = kit
        self._handle = handle
        _need(kit.quorbel_license_set_key(handle, key_path.encode()), "choosing the key")

    def close(self) -> None:
        if self._handle:
            self._kit.quorbel_license_close(self._handle)
            self._handle = c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def load_vendor_public(self, path: str) -> None:
        _need(self._kit.quorbel_license_load_vendor_public(self._handle, os.fsencode(path)),
              "loading the vendor's public key")

    def set_vendor_key(self, x: str, y: str) -> None:
        _need(self._kit.quorbel_license_set_vendor_key(self._handle, x.encode(), y.encode()),
              "setting the vendor's public key")

    @property
    def product(self) -> int:
        raise AttributeError("the product is write-only")

    @product.setter
    def product(self, product: int) -> None:
        _need(self._kit.quorbel_license_set_product(self._handle, product), "setting the product")

    def set_read_password(self, first: str, second: str) -> None:
        _need(self._kit.quorbel_license_set_read_password(self._handle, first.encode(),
                                                          second.encode()),
              "setting the read password")

    def set_pin(self, pin: bytes | str) -> None:
        pin = pin.encode() if isinstance(pin, str) else bytes(pin)
        if len(pin) > 16:
            raise ValueError("a PIN is at most 16 characters")
        pin = pin.ljust(16, b"\0")
        _need(self._kit.quorbel_license_set_pin(self._handle, pin, 16), "setting the PIN")

    def set_state_dir(self, path: str) -> None:
        _need(self._kit.quorbel_license_set_state_dir(self._handle, os.fsencode(path)),
              "setting the state folder")

    def revoke(self, serial: int) -> None:
        _need(self._kit.quorbel_license_revoke(self._handle, serial), "revoking a serial")

    def check(self, features: int = 0) -> dict:
        """The whole check; the licence's terms when it holds, LicenseError otherwise."""
        _need(self._kit.quorbel_license_check(self._handle, features), "checking the licence")
        info = _Info()
        _need(self._kit.quorbel_license_info(self._handle, ctypes.byref(info)),
              "reading the licence")
        t = info.terms
        return {
            "product": t.product, "serial": t.serial, "issued": t.issued, "expires": t.expires,
            "features": [bit for bit in range(64) if t.features >> bit & 1],
            "limits": {t.limits[i].id: t.limits[i].value for i in range(t.limitCount)},
            "name": t.name.decode("utf-8", "replace"), "key_id": info.keyId.decode(),
            "chip_id": info.chipId.decode(), "product_sealing": bool(info.productSealing),
        }

    def present(self) -> None:
        """The cheap repeated check: LicenseError when the key has gone."""
        _need(self._kit.quorbel_license_present(self._handle), "checking the key's presence")

    def unseal(self, sealed: bytes) -> bytes:
        """Opens a sealed resource with the key's help, after a passing check."""
        out = ctypes.create_string_buffer(max(len(sealed), 1))
        length = c_size_t(0)
        _need(self._kit.quorbel_license_unseal(self._handle, bytes(sealed), len(sealed), out,
                                               len(out), ctypes.byref(length)),
              "opening the sealed resource")
        data = out.raw[:length.value]
        ctypes.memset(out, 0, len(out))
        return data
