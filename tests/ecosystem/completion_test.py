#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The bash and zsh completions of quorbel, as the build made them from the tool's --help,
asked to complete a table of command lines in each shell.

  completion_test.py MAN_DIR

bash runs the completion function as bash-completion would (COMP_WORDS, COMP_CWORD); zsh runs
it with its completion builtins replaced by ones that print what would be offered, since zsh
completes only inside its line editor.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile

# (the words typed, the word being completed last; what must be offered (a|b: either); what
# must not), in a folder that holds me.key
CASES = [
    (["quorbel", ""], ["list", "key-sm2", "demo", "mode"], ["sign"]),
    (["quorbel", "sm2", ""], ["sign", "keygen", "verify"], ["list"]),
    (["quorbel", "key-sm2", "si"], ["sign"], []),
    (["quorbel", "--emulator", "emu.sock", "key-sm2", ""], ["encrypt", "decrypt", "pin"], []),
    (["quorbel", "list", "--"], ["--json", "--key", "--quiet"], []),
    (["quorbel", "mode", "hid-only", ""], ["on", "off"], []),
    (["quorbel", "passwd", ""], ["read", "write"], []),
    # A value that is a file: bash offers the folder's files, zsh hands over to _files.
    (["quorbel", "sm2", "sign", "--private-key", ""], ["me.key|(files)"], ["sign"]),
    # --key takes a key: those the emulator daemon at emu.sock (started below) has, no files.
    (["quorbel", "--emulator", "emu.sock", "--key", ""],
     ["0", "5152424C00000001", "/dev/hidraw0", "/dev/sdc"], ["me.key", "(files)"]),
    (["quorbel", "--emulator", "emu.sock", "info", "--key", "5152"], ["5152424C00000001"], []),
]

BUILD = ""  # the build folder, MAN_DIR's parent: the tool and the daemon

ZSH_STUBS = r"""
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@"; }
_describe() { local -a items; items=("${(@P)4}"); print -rl -- "${items[@]%%:*}"; }
_files() { print -r -- "(files)"; }
"""


def with_tool(folder):
    """The test's environment with the build's programs first on PATH, as installed ones are."""
    return dict(os.environ, PATH=BUILD + os.pathsep + os.environ.get("PATH", ""))


def bash_offers(script, words, folder):
    program = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
               '_quorbel; printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "--norc", "-c", program, "_", script, *words],
                          capture_output=True, text=True, timeout=20, cwd=folder,
                          env=with_tool(folder))
    return done.stdout.split("\n"), done.stderr


def zsh_offers(script, words, folder):
    program = (ZSH_STUBS + 'script=$1; shift; words=("$@"); CURRENT=${#words}; '
               'source "$script"')
    done = subprocess.run(["zsh", "-f", "-c", program, "_", script, *words],
                          capture_output=True, text=True, timeout=20, cwd=folder,
                          env=with_tool(folder))
    return done.stdout.split("\n"), done.stderr


def main():
    global BUILD
    man = sys.argv[1]
    BUILD = os.path.dirname(os.path.abspath(man))
    shells = [("bash", os.path.join(man, "quorbel.bash-completion"), bash_offers),
              ("zsh", os.path.join(man, "_quorbel"), zsh_offers)]
    failures = 0
    folder = tempfile.mkdtemp(prefix="quorbel_completion_")
    open(os.path.join(folder, "me.key"), "w").close()
    daemon = None
    try:
        # Its first line comes once the socket takes connections.
        daemon = subprocess.Popen([os.path.join(BUILD, "quorbel-emulator"), "--socket",
                                   os.path.join(folder, "emu.sock")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=folder)
        ready, _, _ = select.select([daemon.stdout], [], [], 10)
        if not ready or not daemon.stdout.readline():
            print("FAIL  the emulator daemon did not start")
            sys.exit(1)
        failures = run(shells, folder)
    finally:
        if daemon:
            daemon.terminate()
            try:
                daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failures else 0)


def run(shells, folder):
    failures = 0
    for shell, script, offers in shells:
        if shutil.which(shell) is None:
            print(f"FAIL  {shell} is not installed")
            failures += 1
            continue
        for words, wanted, unwanted in CASES:
            offered, errors = offers(script, words, folder)
            cur = words[-1]
            missing = [w for w in wanted
                       if w.startswith(cur) and not set(w.split("|")) & set(offered)]
            extra = [w for w in unwanted if w in offered]
            good = not missing and not extra and not errors
            print(("ok    " if good else "FAIL  ") + f"{shell}: {' '.join(words)!r}")
            if not good:
                failures += 1
                print(f"  missing {missing}, unwanted {extra}, offered {offered}, errors {errors}")
    return failures


if __name__ == "__main__":
    main()
