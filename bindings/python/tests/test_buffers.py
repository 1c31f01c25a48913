# SPDX-License-Identifier: BSD-2-Clause
"""Every output buffer the binding sizes, under guard bytes: each call runs with its buffers
inside larger ones whose bytes before and after are a known pattern, checked after the call.
The texts are chosen so that their UTF-8 bytes outnumber their characters, since every size
must come from the bytes sent."""
import ctypes

import pytest

import quorbel
from conftest import FACTORY_PASSWORD, FACTORY_PIN
from quorbel import Key, QuorbelError

GUARD = 64
PATTERN = 0xA5
WIDE = "\U0001F600"  # four bytes in UTF-8, one character in a str
SIGNER = "1234567812345678"


class Guarded:
    """A stand-in for quorbel's buffer(): the same zeroed array of the size asked for, carved
    out of a larger one whose margins hold PATTERN."""

    def __init__(self):
        self.made = []

    def __call__(self, size):
        size = max(size, 1)
        backing = (ctypes.c_ubyte * (size + 2 * GUARD))(*([PATTERN] * GUARD))
        ctypes.memset(ctypes.byref(backing, GUARD + size), PATTERN, GUARD)
        self.made.append((backing, size))
        return (ctypes.c_ubyte * size).from_buffer(backing, GUARD)

    def overruns(self):
        found = []
        for backing, size in self.made:
            raw = bytes(backing)
            margins = raw[:GUARD] + raw[GUARD + size:]
            if margins != bytes([PATTERN]) * (2 * GUARD):
                after = raw[GUARD + size:]
                written = max((i + 1 for i, b in enumerate(after) if b != PATTERN), default=0)
                found.append(f"a buffer of {size} bytes: {written} bytes written past its end"
                             if written else f"a buffer of {size} bytes: written before it")
        return found


@pytest.fixture
def guarded(monkeypatch):
    guard = Guarded()
    monkeypatch.setattr(quorbel, "buffer", guard)
    return guard


@pytest.fixture(scope="module")
def software_pair():
    return quorbel.sm2_generate_key()


@pytest.fixture(scope="module")
def spare():
    """The second key, with a key pair of its own (the first key's belongs to test_key)."""
    key = Key(quorbel.hid_keys()[1])
    key.generate_key_pair()
    return key


def c1_then(text, pair):
    """A valid C1 (from a real ciphertext) followed by text: the library decrypts a whole
    piece of 225 bytes from the text's bytes, and writes 128."""
    _, x, y = pair
    return quorbel.sm2_encrypt_string("c1", x, y)[:130] + text


# Each case: a name and a call of the binding that sizes at least one output.
HOST_CASES = {
    "bytes_to_hex": lambda p: quorbel.bytes_to_hex(bytes(range(256)) * 3),
    "hex_to_bytes": lambda p: quorbel.hex_to_bytes("é" * 33 + "A"),
    "hex_to_bytes_ex": lambda p: quorbel.hex_to_bytes_ex(WIDE * 10),
    "tea_decrypt_string": lambda p: quorbel.tea_decrypt_string(WIDE * 17 + "1", "0" * 32),
    "sm2_generate_key": lambda p: quorbel.sm2_generate_key(),
    "sm2_z": lambda p: quorbel.sm2_z(WIDE * 40, p[1], p[2]),
    "sm3_message_hash": lambda p: quorbel.sm3_message_hash(WIDE * 40),
    "sm2_e": lambda p: quorbel.sm2_e(bytes(32), bytes(32)),
    "sm2_sign": lambda p: quorbel.sm2_sign(SIGNER, WIDE * 40, p[0]),
    "sm2_encrypt": lambda p: quorbel.sm2_encrypt(bytes(300), p[1], p[2]),
    "sm2_decrypt": lambda p: quorbel.sm2_decrypt(quorbel.sm2_encrypt(bytes(300), p[1], p[2]),
                                                p[0]),
    "sm2_decrypt short": lambda p: quorbel.sm2_decrypt(bytes(50), p[0]),
    "sm2_encrypt_string": lambda p: quorbel.sm2_encrypt_string(WIDE * 100, p[1], p[2]),
    "sm2_decrypt_string": lambda p: quorbel.sm2_decrypt_string(
        quorbel.sm2_encrypt_string(WIDE * 100, p[1], p[2]), p[0]),
    # The fault once found: sized from the str, 106 bytes for 128 written.
    "sm2_decrypt_string wide": lambda p: quorbel.sm2_decrypt_string(c1_then(WIDE * 80, p), p[0]),
    "sm2_decrypt_string odd": lambda p: quorbel.sm2_decrypt_string(c1_then("é" * 161, p), p[0]),
}


@pytest.mark.parametrize("name", list(HOST_CASES))
def test_host_calls_stay_inside_their_buffers(guarded, software_pair, name):
    try:
        HOST_CASES[name](software_pair)
    except (QuorbelError, UnicodeDecodeError):
        pass  # a refusal, or bytes that are no text, must not write outside either
    assert guarded.made, "the case sized no buffer"
    assert guarded.overruns() == []


KEY_CASES = {
    "hid_keys": lambda k, p: quorbel.hid_keys(),
    "key_disks": lambda k, p: quorbel.key_disks(),
    "chip_id": lambda k, p: k.chip_id(),
    "read": lambda k, p: k.read(0, 2032, FACTORY_PASSWORD),
    "read refused": lambda k, p: k.read(2030, 20, FACTORY_PASSWORD),
    "read_string": lambda k, p: k.read_string(100, 40, FACTORY_PASSWORD),
    "read_string past the memory": lambda k, p: k.read_string(0, 5000, FACTORY_PASSWORD),
    "cipher_block": lambda k, p: k.cipher_block(bytes(8)),
    "cipher_block second": lambda k, p: k.cipher_block(bytes(8), second=True),
    "encrypt_string": lambda k, p: k.encrypt_string(WIDE * 20),
    "encrypt_string short": lambda k, p: k.encrypt_string("é"),
    "encrypt_string second": lambda k, p: k.encrypt_string(WIDE * 9 + "x", second=True),
    "generate_key_pair": lambda k, p: k.generate_key_pair(),
    "public_key": lambda k, p: k.public_key(),
    "sign": lambda k, p: k.sign(WIDE * 40, FACTORY_PIN),
    "sign second": lambda k, p: k.sign(WIDE * 40, FACTORY_PIN, second=True),
    "encrypt": lambda k, p: k.encrypt(bytes(300)),
    "decrypt": lambda k, p: k.decrypt(k.encrypt(bytes(300)), FACTORY_PIN),
    "decrypt odd length": lambda k, p: k.decrypt(k.encrypt(bytes(300))[:-1], FACTORY_PIN),
    "encrypt_text": lambda k, p: k.encrypt_text(WIDE * 100),
    "decrypt_text": lambda k, p: k.decrypt_text(k.encrypt_text(WIDE * 100), FACTORY_PIN),
    "decrypt_text wide": lambda k, p: k.decrypt_text(WIDE * 150, FACTORY_PIN),
}


@pytest.mark.parametrize("name", list(KEY_CASES))
def test_key_calls_stay_inside_their_buffers(guarded, software_pair, spare, name):
    spare.load_cipher_key("0" * 32)
    spare.load_cipher_key("0" * 32, second=True)
    try:
        KEY_CASES[name](spare, software_pair)
    except (QuorbelError, UnicodeDecodeError):
        pass
    assert guarded.made, "the case sized no buffer"
    assert guarded.overruns() == []


def test_the_guard_sees_a_write_past_the_end(guarded):
    # The check itself: a buffer one byte short for what the library writes.
    out = quorbel.buffer(4)
    quorbel._native.function("ByteArrayToHexString")(b"\x01\x02", out, 2)
    assert guarded.overruns() == ["a buffer of 4 bytes: 1 bytes written past its end"]
