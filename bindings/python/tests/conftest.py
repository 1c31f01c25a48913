# SPDX-License-Identifier: BSD-2-Clause
"""Runs the binding's tests against libquorbel-emu and a quorbel-emulator daemon of their own.

The package under test is the installed one (run_tests.sh installs the wheel into a fresh
virtual environment), never the source folder.

Environment (run_tests.sh sets it from the build):
  QUORBEL_LIBRARY            libquorbel-emu.so
  QUORBEL_EMULATOR_PROGRAM   the quorbel-emulator program
  QUORBEL_SOURCE_DIR         the source tree (for the result-code header)
"""
import json
import os
import pathlib
import subprocess
import tempfile

import pytest


EMULATOR = os.environ.get("QUORBEL_EMULATOR_PROGRAM", "quorbel-emulator")

# Two keys: key0 with its HID face and a key disk at E:, and a second HID key.
MACHINE = {
    "keys": [{"name": "key0"}, {"name": "spare"}],
    "hid": [{"key": "key0"}, {"key": "spare"}],
    "drives": [{"letter": "E", "key": "key0"}],
}


class Daemon:
    def __init__(self, directory):
        self.socket = str(directory / "sock")
        machine = directory / "machine.json"
        machine.write_text(json.dumps(MACHINE))
        self.process = subprocess.Popen(
            [EMULATOR, "--socket", self.socket, "--machine", str(machine)],
            stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().strip()
        if first != f"quorbel-emulator listening on {self.socket}":
            self.process.kill()
            raise RuntimeError(f"the emulator did not start: {first!r}")

    def ctl(self, *args):
        subprocess.run([EMULATOR, "ctl", "--socket", self.socket, *args], check=True,
                       timeout=10, stdout=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture(scope="session", autouse=True)
def daemon():
    # libquorbel-emu reads QUORBEL_EMULATOR at its first key call, after this has run.
    with tempfile.TemporaryDirectory(prefix="qpy", dir="/tmp") as directory:
        running = Daemon(pathlib.Path(directory))
        os.environ["QUORBEL_EMULATOR"] = running.socket
        try:
            yield running
        finally:
            running.stop()


@pytest.fixture
def faults(daemon):
    """The daemon's control channel; every fault and chosen answer is forgotten afterwards."""
    yield daemon
    daemon.ctl("clear")


FACTORY_PASSWORD = ("FFFFFFFF", "FFFFFFFF")
FACTORY_PIN = b"0" * 16
