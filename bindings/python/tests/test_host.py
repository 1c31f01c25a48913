# SPDX-License-Identifier: BSD-2-Clause
"""Host-side functions through the binding: hex text, TEA, SM3 and SM2."""
import hashlib
import struct

import pytest

import quorbel
from quorbel import QuorbelError

SIGNER = "1234567812345678"


def reference_tea(block, key, decrypt=False):
    """TEA, 32 cycles, words least significant byte first."""
    y, z = struct.unpack("<2I", block)
    k = struct.unpack("<4I", key)
    delta, mask = 0x9E3779B9, 0xFFFFFFFF
    if not decrypt:
        total = 0
        for _ in range(32):
            total = (total + delta) & mask
            y = (y + ((((z << 4) + k[0]) ^ (z + total) ^ ((z >> 5) + k[1])))) & mask
            z = (z + ((((y << 4) + k[2]) ^ (y + total) ^ ((y >> 5) + k[3])))) & mask
    else:
        total = (delta * 32) & mask
        for _ in range(32):
            z = (z - ((((y << 4) + k[2]) ^ (y + total) ^ ((y >> 5) + k[3])))) & mask
            y = (y - ((((z << 4) + k[0]) ^ (z + total) ^ ((z >> 5) + k[1])))) & mask
            total = (total - delta) & mask
    return struct.pack("<2I", y, z)


@pytest.fixture
def domain():
    with quorbel.sm2_domain():
        yield


def test_library_is_bound():
    assert quorbel.is_bound()


@pytest.mark.parametrize("data, text", [(b"", ""), (b"\x00\xab\xff", "00ABFF"),
                                        (bytes(range(16)), "000102030405060708090A0B0C0D0E0F")])
def test_hex_round_trip(data, text):
    assert quorbel.bytes_to_hex(data) == text
    assert quorbel.hex_to_bytes(text.lower()) == data


@pytest.mark.parametrize("text, data", [("ABC", b"\xab\x0c"), ("zz10", b"\x00\x10")])
def test_hex_reads_as_the_library_does(text, data):
    assert quorbel.hex_to_bytes(text) == data


def test_hex_ex_reads_at_most_16_bytes():
    assert quorbel.hex_to_bytes_ex("11" * 20) == b"\x11" * 16
    assert quorbel.text_length("abc") == 4


def test_texts_with_a_nul_are_refused_before_the_library_sees_them():
    # The library would stop at the NUL and work on less than it was given.
    with pytest.raises(ValueError):
        quorbel.sm3_message_hash("message\0tail")


@pytest.mark.parametrize("block, key", [(bytes(8), bytes(16)),
                                        (b"12345678", bytes(range(16))),
                                        (b"\xff" * 8, b"\xfe" * 16)])
def test_tea_matches_the_reference(block, key):
    encrypted = quorbel.tea_encrypt(block, key)
    assert encrypted == reference_tea(block, key)
    assert quorbel.tea_decrypt(encrypted, key) == block


def test_tea_refuses_blocks_and_keys_of_other_sizes():
    # The library reads exactly 8 and 16 bytes: anything shorter would be read past its end.
    with pytest.raises(ValueError):
        quorbel.tea_encrypt(b"short", bytes(16))
    with pytest.raises(ValueError):
        quorbel.tea_decrypt(bytes(8), bytes(15))


@pytest.mark.parametrize("message", ["", "abc", "a" * 200, "signé"])
def test_sm3_message_hash_matches_hashlib(message):
    assert quorbel.sm3_message_hash(message) == hashlib.new("sm3", message.encode()).digest()


def test_sign_and_verify(domain):
    d, x, y = quorbel.sm2_generate_key()
    assert all(len(t) == 64 for t in (d, x, y))
    signature = quorbel.sm2_sign(SIGNER, "message", d)
    assert len(signature) == 128
    assert quorbel.sm2_verify(SIGNER, "message", x, y, signature)
    assert not quorbel.sm2_verify(SIGNER, "other message", x, y, signature)
    assert not quorbel.sm2_verify("another signer", "message", x, y, signature)
    with pytest.raises(QuorbelError) as raised:
        quorbel.sm2_verify(SIGNER, "message", x, y, signature[:60])
    assert raised.value.name == "RC_SM2_NUMBER"


def test_e_is_sm3_of_z_and_the_hash(domain):
    _, x, y = quorbel.sm2_generate_key()
    z = quorbel.sm2_z(SIGNER, x, y)
    h = quorbel.sm3_message_hash("message")
    assert quorbel.sm2_e(z, h) == hashlib.new("sm3", z + h).digest()


@pytest.mark.parametrize("length", [0, 1, 32, 128, 129, 300])
def test_encrypt_and_decrypt(domain, length):
    d, x, y = quorbel.sm2_generate_key()
    plain = bytes((i * 7) & 0xFF for i in range(length))
    cipher = quorbel.sm2_encrypt(plain, x, y)
    assert len(cipher) == length + 97 and cipher[0] == 4
    assert quorbel.sm2_decrypt(cipher, d) == plain


def test_a_damaged_ciphertext_is_refused(domain):
    d, x, y = quorbel.sm2_generate_key()
    cipher = bytearray(quorbel.sm2_encrypt(b"secret", x, y))
    cipher[70] ^= 1
    with pytest.raises(QuorbelError) as raised:
        quorbel.sm2_decrypt(bytes(cipher), d)
    assert raised.value.name == "RC_SM2_C3"


# The text forms work in pieces of 128 bytes of text (with its NUL): lengths on either side.
@pytest.mark.parametrize("length", [0, 1, 126, 127, 128, 255, 400])
def test_encrypt_and_decrypt_text(domain, length):
    d, x, y = quorbel.sm2_generate_key()
    text = "".join(chr(ord("a") + i % 26) for i in range(length))
    cipher = quorbel.sm2_encrypt_string(text, x, y)
    n = length + 1
    assert len(cipher) == 2 * (n + 97 * -(-n // 128))
    assert quorbel.sm2_decrypt_string(cipher, d) == text


def test_the_domain_is_set_up_on_first_use():
    # Also after sm2_release: the next SM2 call builds it again.
    quorbel.sm2_release()
    d, x, y = quorbel.sm2_generate_key()
    quorbel.sm2_release()
    assert quorbel.sm2_verify(SIGNER, "m", x, y, quorbel.sm2_sign(SIGNER, "m", d))
    quorbel.sm2_release()
    assert quorbel.sm2_decrypt_string(quorbel.sm2_encrypt_string("t", x, y), d) == "t"


def test_domain_errors_name_the_python_call():
    error = QuorbelError(quorbel.RC_SM2_GROUP, "SM2Sign")
    assert "quorbel.sm2_init()" in str(error) and "IniSM2" not in str(error)


def test_random_bytes_are_bytes():
    quorbel.seed_random()
    values = {quorbel.random_byte() for _ in range(200)}
    assert all(0 <= v <= 255 for v in values) and len(values) > 50


@pytest.mark.parametrize("call, args", [
    (quorbel.bytes_to_hex, (3,)), (quorbel.bytes_to_hex, ("ab",)),
    (quorbel.tea_encrypt, (8, bytes(16))), (quorbel.tea_decrypt, (bytes(8), 16)),
    (quorbel.sm2_e, (32, bytes(32))), (quorbel.sm2_encrypt, (5, "0" * 64, "0" * 64)),
    (quorbel.sm2_decrypt, (200, "0" * 64)), (quorbel.sm3_message_hash, (7,)),
    (quorbel.hex_to_bytes, (10,)), (quorbel.sm2_decrypt_string, (None, "0" * 64)),
])
def test_wrong_types_are_refused_with_type_error(call, args):
    with pytest.raises(TypeError):
        call(*args)
