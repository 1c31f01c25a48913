#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs README.md's quick start as a newcomer types it, and compares what each command prints
with what the README shows.

  readme_quick_start_test.py BUILD SOURCE

The session is the first ```console block after "## Quick start": `$ ` lines are commands, the
lines after each are its output, and `...` in an output line stands for any text. It runs in
one shell in a new temporary folder, whose `build` is a link to BUILD, so that the commands run
exactly as written; a command ending in `&` has until its output appears. The shell and all it
started are ended, and the folder removed, however the run ends.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

COMMAND_SECONDS = 30


def session(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("\n## Quick start\n")
    found = re.search(r"^```console\n(.*?)^```", text[start:], re.S | re.M)
    if not found:
        sys.exit("README.md: no ```console block in the quick start")
    steps = []
    for line in found.group(1).splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            sys.exit("README.md: the quick start's block does not begin with a command")
    return steps


def matches(expected, line):
    pattern = ".*".join(re.escape(part) for part in expected.split("..."))
    return re.fullmatch(pattern, line) is not None


class Shell:
    def __init__(self, folder):
        env = {"PATH": "/usr/bin:/bin", "HOME": folder, "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": folder, "TMPDIR": folder}
        self.process = subprocess.Popen(
            ["bash", "--norc", "--noprofile"], cwd=folder, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.pending = b""

    def line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def run(self, command, index, wanted):
        marker = f"\x1equick-start-step-{index}"
        self.process.stdin.write(f"{command}\necho '{marker}'\n".encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + COMMAND_SECONDS
        seen = []
        done = False
        # A background command's output may come after the marker.
        while not done or (command.endswith("&") and len(seen) < wanted):
            line = self.line(deadline)
            if line is None:
                seen.append(f"(no more output within {COMMAND_SECONDS} s)")
                break
            if line == marker:
                done = True
            else:
                seen.append(line)
        return seen

    def end(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def main():
    build, source = (os.path.abspath(a) for a in sys.argv[1:3])
    steps = session(os.path.join(source, "README.md"))
    folder = tempfile.mkdtemp(prefix="quorbel_quick_start_")
    failures = []
    shell = None
    try:
        os.symlink(build, os.path.join(folder, "build"))
        shell = Shell(folder)
        for index, (command, expected) in enumerate(steps):
            seen = shell.run(command, index, len(expected))
            good = len(seen) == len(expected) and all(map(matches, expected, seen))
            print(("ok    " if good else "FAIL  ") + "$ " + command)
            if not good:
                failures.append(command)
                print("  expected:\n    " + "\n    ".join(expected))
                print("  got:\n    " + "\n    ".join(seen))
                break
    finally:
        if shell:
            shell.end()
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        sys.exit(1)
    print(f"the quick start ran as written: {len(steps)} commands")


if __name__ == "__main__":
    main()
