# SPDX-License-Identifier: BSD-2-Clause
"""Key calls through the binding, against the emulator daemon's factory keys."""
import os
import socket
import struct
import subprocess
import sys

import pytest

import quorbel
from conftest import EMULATOR, FACTORY_PASSWORD, FACTORY_PIN
from quorbel import Key, QuorbelError
from test_host import reference_tea

SIGNER = "1234567812345678"


@pytest.fixture
def key():
    return Key()


def code_of(call, *args):
    with pytest.raises(QuorbelError) as raised:
        call(*args)
    return raised.value.name


# ---- discovery and identity -------------------------------------------------------------

def test_discovery_lists_both_hid_keys_and_the_key_disk():
    paths = quorbel.hid_keys()
    assert paths == ["/dev/hidraw0", "/dev/hidraw1"]
    assert quorbel.key_disks() == ["\\\\.\\E:"]


@pytest.mark.parametrize("path", ["", "\\\\.\\E:", 0])
def test_identity_of_the_factory_key(path):
    key = Key(quorbel.hid_keys()[0] if path == 0 else path)
    assert key.version() == 0x23
    assert key.version_ex() == 0x06
    assert key.id() == "5152424C00000001"  # as the quorbel tool prints it
    assert key.id_words() == (0x5152424C, 0x00000001)
    assert key.chip_id() == "".join(f"{0xC0 + i:02X}" for i in range(16))
    key.reset()


def test_a_path_that_names_no_key(key):
    assert code_of(Key("/dev/null/none").version) == "RC_NO_KEY"


def test_memory_of_one_key_is_not_the_others():
    first, second = (Key(p) for p in quorbel.hid_keys())
    first.write(600, b"first", FACTORY_PASSWORD)
    second.write(600, b"other", FACTORY_PASSWORD)
    assert first.read(600, 5, FACTORY_PASSWORD) == b"first"


# ---- memory -----------------------------------------------------------------------------

@pytest.mark.parametrize("address, data", [(0, b"\x01"), (5, bytes(range(256)) * 2),
                                           (2031 - 19, b"\xa5" * 20)])
def test_memory_round_trip(key, address, data):
    key.write(address, data, FACTORY_PASSWORD)
    assert key.read(address, len(data), "FFFFFFFF:FFFFFFFF") == data


def test_text_round_trip(key):
    key.write_string(100, "zwölf", FACTORY_PASSWORD)
    assert key.read_string(100, len("zwölf".encode()), FACTORY_PASSWORD) == "zwölf"


@pytest.mark.parametrize("call, args, name", [
    ("read", (-1, 4), "RC_ADDRESS_RANGE"),
    ("read", (2030, 20), "RC_ADDRESS_RANGE"),
    ("write", (2030, b"12345"), "RC_ADDRESS_RANGE"),
    ("read_string", (2030, 5), "RC_STRING_RANGE"),
    ("write_string", (2030, "12345"), "RC_STRING_RANGE"),
])
def test_memory_ranges(key, call, args, name):
    assert code_of(getattr(key, call), *args, FACTORY_PASSWORD) == name


def test_wrong_passwords_are_refused(key):
    assert code_of(key.read, 0, 4, ("FFFFFFFF", "00000000")) == "RC_READ_REFUSED"
    assert code_of(key.write, 0, b"x", ("00000000", "FFFFFFFF")) == "RC_COMMAND_REFUSED"


def test_sizes_that_do_not_fit_16_bits_are_refused(key):
    # The library takes 16-bit numbers: 65536 would silently become 0.
    with pytest.raises(ValueError):
        key.read(65536, 1, FACTORY_PASSWORD)


@pytest.mark.parametrize("change, check", [
    ("set_read_password", lambda k, p: k.read(0, 1, p)),
    ("set_write_password", lambda k, p: k.write(0, b"\0", p)),
])
def test_password_change_and_back(change, check):
    key = Key(quorbel.hid_keys()[1])
    new = ("01234567", "89ABCDEF")
    getattr(key, change)(FACTORY_PASSWORD, new)
    try:
        check(key, new)
        with pytest.raises(QuorbelError):
            check(key, FACTORY_PASSWORD)
    finally:
        writer = new if change == "set_write_password" else FACTORY_PASSWORD
        getattr(key, change)(writer, FACTORY_PASSWORD)
    check(key, FACTORY_PASSWORD)


# ---- transform register and ciphers ------------------------------------------------------

def test_register_forms(key):
    answers = [key.register_transform(0x12345678, form) for form in (1, 2, 3, 4)]
    assert answers == [0xBFE8DDF9, 0x7620FD0D, 0x8BADCFF1, 0x078083C4]
    assert key.register_read() == 0x078083C4
    key.register_write(0x12345678, form=2)
    assert key.register_read() == 0x7620FD0D
    key.register_write(-1)  # signed and unsigned values name the same 32 bits
    first = key.register_read()
    key.register_write(0xFFFFFFFF)
    assert key.register_read() == first


def test_first_cipher_is_the_host_tea(key):
    raw = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
    key.load_cipher_key(raw.hex().upper())
    assert key.cipher_block(b"ABCDEFGH") == reference_tea(b"ABCDEFGH", raw)
    key.load_cipher_key(raw)  # 16 bytes work as well as their hex text
    text = key.encrypt_string("a text longer than one block")
    assert quorbel.tea_decrypt_string(text, raw.hex()) == "a text longer than one block"


def test_second_cipher_is_the_keys_own(key):
    key.load_cipher_key("0" * 32, second=True)
    assert struct.unpack("<2I", key.cipher_block(bytes(8), second=True)) == (0xDEE9D4D8,
                                                                            0xF7131ED9)


def test_a_missing_completion_mark_is_an_error(key, faults):
    faults.ctl("answer", "0x08", "00" * 8 + "0000")
    assert code_of(key.cipher_block, bytes(8)) == "RC_CIPHER_MARK"


# ---- on-key SM2 -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def pair():
    """key0's key pair, generated once for these tests."""
    with quorbel.sm2_domain():
        d, x, y = Key().generate_key_pair()
    return d, x, y


def test_public_key_is_the_generated_one(key, pair):
    _, x, y = pair
    assert key.public_key() == (x, y, bytes(80))


def test_sign_and_verify_on_the_key_and_the_host(key, pair):
    _, x, y = pair
    with quorbel.sm2_domain():
        for second in (False, True):
            signature = key.sign("message", FACTORY_PIN, second=second)
            assert key.verify(SIGNER, "message", x, y, signature) is True
            assert key.verify(SIGNER, "other", x, y, signature) is False
            assert quorbel.sm2_verify(SIGNER, "message", x, y, signature)


def test_a_wrong_pin_is_refused_and_the_right_one_still_works(key, pair):
    assert code_of(key.sign, "message", b"1" * 16) == "RC_PIN_REFUSED"
    assert len(key.sign("message", FACTORY_PIN)) == 128
    # As the tool takes it: a shorter PIN is zero-filled (so 15 zeros are not the factory
    # PIN), a longer one cannot be sent.
    assert code_of(key.sign, "message", b"0" * 15) == "RC_PIN_REFUSED"
    with pytest.raises(ValueError):
        key.sign("message", b"0" * 17)


@pytest.mark.parametrize("short_pin", ["1234", b"1234", b"1234" + bytes(12)])
def test_a_short_pin_is_zero_filled_as_the_tool_sends_it(key, pair, short_pin):
    key.set_pin(FACTORY_PIN, "1234")
    try:
        assert len(key.sign("message", short_pin)) == 128
        assert code_of(key.sign, "message", "12345") == "RC_PIN_REFUSED"
    finally:
        key.set_pin("1234", FACTORY_PIN)


def test_pin_change_and_back(key, pair):
    key.set_pin(FACTORY_PIN, "1234567890ABCDEF")
    try:
        key.sign("message", "1234567890ABCDEF")
    finally:
        key.set_pin("1234567890ABCDEF", FACTORY_PIN)


def test_stored_pair_and_user_block(pair):
    spare = Key(quorbel.hid_keys()[1])
    with quorbel.sm2_domain():
        d, x, y = quorbel.sm2_generate_key()
    block = bytes(range(80))
    spare.store_key_pair(d, x, y, block)
    assert spare.public_key() == (x, y, block)
    assert code_of(spare.store_key_pair, d, y, x) == "RC_STATUS_MARK"


# Pieces of 128 plaintext bytes: lengths on either side of the boundaries.
@pytest.mark.parametrize("length", [0, 1, 127, 128, 129, 300])
def test_encrypt_and_decrypt_on_the_key(key, pair, length):
    d, _, _ = pair
    plain = bytes((i * 13) & 0xFF for i in range(length))
    cipher = key.encrypt(plain)
    assert len(cipher) == length + 97 * -(-length // 128)
    assert key.decrypt(cipher, FACTORY_PIN) == plain
    if 0 < length <= 128:  # one piece is one host SM2 ciphertext
        with quorbel.sm2_domain():
            assert quorbel.sm2_decrypt(cipher, d) == plain


@pytest.mark.parametrize("text", ["", "short", "x" * 127, "y" * 300])
def test_text_encryption_on_the_key(key, pair, text):
    cipher = key.encrypt_text(text)
    assert key.decrypt_text(cipher, FACTORY_PIN) == text


# ---- disk modes and failures ----------------------------------------------------------------

def test_key_disk_write_protection():
    disk = Key("\\\\.\\E:")
    assert quorbel.is_read_only("E:") is False
    disk.set_disk_read_only()
    assert quorbel.is_read_only("E:") is True
    assert code_of(quorbel.is_read_only, "\\\\.\\E:") == "RC_NOT_KEY_DISK"


@pytest.mark.parametrize("fault, name", [
    (("fail", "hid0", "get_feature"), "RC_RECEIVE_FAILED"),
    (("fail", "hid0", "set_feature"), "RC_SEND_FAILED"),
    (("answer", "0x53", "21" + "00" * 16), "RC_STATUS_MARK"),
])
def test_device_failures_raise_their_codes(key, faults, fault, name):
    faults.ctl(*fault)
    assert code_of(key.chip_id) == name


def test_an_unplugged_key_is_not_found(faults):
    first, second = quorbel.hid_keys()
    Key(second).write(700, b"spare!", FACTORY_PASSWORD)
    Key(first).write(700, b"first!", FACTORY_PASSWORD)
    faults.ctl("unplug", "key0")
    try:
        assert code_of(Key(first).version) == "RC_NO_KEY"
        assert quorbel.hid_keys() == [second]
        assert Key().read(700, 6, FACTORY_PASSWORD) == b"spare!"  # "" is now the other key
        assert Key().id_words() == (0x5152424C, 2)  # with its own identity
    finally:
        faults.ctl("replug", "key0")
    assert Key(first).version() == 0x23


# ---- what the binding refuses before anything is sent -------------------------------------

@pytest.mark.parametrize("password", ["FFFFFFFF:FFFFFFFF", "ffffffff:ffffffff", "FFFFFFFFFFFFFFFF",
                                      b"FFFFFFFF:FFFFFFFF", ("FFFFFFFF", b"FFFFFFFF"),
                                      ["FFFFFFFF", "FFFFFFFF"]])
def test_passwords_in_the_tools_forms(key, password):
    key.write(40, b"pw", password)
    assert key.read(40, 2, password) == b"pw"


@pytest.mark.parametrize("password", [
    "FFFFFFFF:FFFFFFFG",      # a foreign character, which the library would read as 0
    "FFFFFFFF:FFFFFFFF:FF",   # a third word
    "FFFFFFFFF:FFFFFFF",      # a word of 9 digits
    ":FFFFFFFF", "FFFFFFFF:", "FFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFF", "",
    " FFFFFFF:FFFFFFFF", "FFFFFFFF FFFFFFF", ("FFFFFFFF", "FFFFFFFG"),
])
def test_malformed_passwords_are_refused_before_anything_is_sent(key, faults, password):
    # Were it sent, the failing device would answer RC_SEND_FAILED instead.
    faults.ctl("fail", "hid0", "set_feature")
    with pytest.raises(ValueError):
        key.read(0, 4, password)
    with pytest.raises(ValueError):
        key.write(0, b"x", password)


@pytest.mark.parametrize("password", [12345678, ("FFFFFFFF",), ("F", "F", "F"), None])
def test_passwords_of_other_types_are_refused(key, password):
    with pytest.raises(TypeError):
        key.read(0, 4, password)


def test_an_int_for_a_pin_is_refused_and_uses_no_try():
    # bytes(0) is no bytes: sent zero-filled it would be a wrong PIN, and five lock the key.
    spare = Key(quorbel.hid_keys()[1])
    for _ in range(6):
        with pytest.raises(TypeError):
            spare.set_pin(0, FACTORY_PIN)
    spare.set_pin(FACTORY_PIN, FACTORY_PIN)


def test_an_int_for_data_writes_nothing(key):
    key.write(50, b"kept!", FACTORY_PASSWORD)
    with pytest.raises(TypeError):
        key.write(50, 5, FACTORY_PASSWORD)
    assert key.read(50, 5, FACTORY_PASSWORD) == b"kept!"


@pytest.mark.parametrize("call, args", [
    ("read", ("0", 4, FACTORY_PASSWORD)), ("read", (0, 4.0, FACTORY_PASSWORD)),
    ("read", (0, True, FACTORY_PASSWORD)), ("write", (0, "text", FACTORY_PASSWORD)),
    ("write", (0, [1, 2], FACTORY_PASSWORD)), ("read_string", (0, None, FACTORY_PASSWORD)),
    ("write_string", (0, 7, FACTORY_PASSWORD)), ("cipher_block", (8,)),
    ("load_cipher_key", (16,)), ("encrypt", (128,)), ("decrypt", (300, FACTORY_PIN)),
    ("sign", ("hello", 0)), ("sign", (5, FACTORY_PIN)), ("encrypt_text", (1,)),
    ("decrypt_text", (1, FACTORY_PIN)), ("store_key_pair", ("0" * 64, "1" * 64, "2" * 64, 80)),
    ("register_write", ("1",)), ("register_transform", (1.5,)),
])
def test_wrong_types_are_refused_with_type_error(key, faults, call, args):
    faults.ctl("fail", "hid0", "set_feature")
    with pytest.raises(TypeError):
        getattr(key, call)(*args)


# ---- no daemon -----------------------------------------------------------------------------

def test_without_a_daemon_discovery_raises(tmp_path, monkeypatch):
    stale = tmp_path / "stale.sock"
    with socket.socket(socket.AF_UNIX) as left:  # a socket file with nothing listening
        left.bind(str(stale))
    for path, why in ((tmp_path / "none.sock", "no emulator at"),
                      (stale, "no daemon answers at")):
        # libquorbel-emu reads QUORBEL_EMULATOR once: the lookup runs in a process of its own.
        env = dict(os.environ, QUORBEL_EMULATOR=str(path))
        done = subprocess.run(
            [sys.executable, "-c", "import quorbel\n"
             "for walk in (quorbel.hid_keys, quorbel.key_disks):\n"
             "    try:\n        print(walk())\n"
             "    except quorbel.EmulatorNotFoundError as e:\n"
             "        print(e.code.name, e.socket, '|', e)\n"],
            env=env, capture_output=True, text=True, timeout=30, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        for line in done.stdout.splitlines():
            assert line.startswith(f"RC_NO_KEY {path} |"), line
            assert f"{why} {path}" in line and f"quorbel-emulator --socket {path}" in line
        assert len(done.stdout.splitlines()) == 2


def test_with_a_daemon_and_no_keys_the_list_is_empty(faults):
    faults.ctl("unplug", "key0")
    faults.ctl("unplug", "spare")
    try:
        assert quorbel.hid_keys() == []
    finally:
        faults.ctl("replug", "key0")
        faults.ctl("replug", "spare")


@pytest.mark.parametrize("named", [False, True])
def test_the_socket_looked_at_is_the_daemons(tmp_path, monkeypatch, named):
    # No --socket: the daemon chooses, in a runtime folder of this test's own.
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    if named:
        monkeypatch.setenv("QUORBEL_EMULATOR", str(tmp_path / "named.sock"))
    else:
        monkeypatch.delenv("QUORBEL_EMULATOR")
    daemon = subprocess.Popen([EMULATOR], stdout=subprocess.PIPE, text=True)
    try:
        first = daemon.stdout.readline().strip()
    finally:
        daemon.terminate()
        daemon.wait(timeout=10)
    assert first == f"quorbel-emulator listening on {quorbel._emulator_socket()}"
    assert first.endswith("named.sock" if named else f"{tmp_path}/quorbel-emulator.sock")
