#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Functions without callers: every function a build's objects define (the library, the
emulator, the daemon, the tool) that no object of the build refers to (its relocations, the
suites' objects included) and whose name the sources use nowhere but where it is declared and
defined (a caller in its own file may have taken it inline). The exports are the library's
callers' and are left out.

    check-callers.py BUILD_DIR   prints each one; exit status 1 when there is any
"""
import collections
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "dev"))
import export_table  # noqa: E402

# The targets whose functions must each have a caller.
TARGETS = ("quorbel_core", "quorbel_platform_linux", "quorbel_emulator",
           "quorbel_platform_emulated", "quorbel_daemon", "quorbel-emulator", "quorbel_tool")
SOURCE_DIRS = ("base", "frame", "access", "storage", "keysm2", "sm2", "exports", "platform",
               "emulator", "tools/quorbel", "tests", "bench", "fuzz")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def demangle(names):
    if not names:
        return []
    return run_input(["c++filt"], "\n".join(names)).splitlines()


def run_input(args, text):
    return subprocess.run(args, input=text, capture_output=True, text=True, check=True).stdout


def source_of(obj, build):
    """The source an object was compiled from, by CMake's naming of objects."""
    parts = obj.relative_to(build).parts
    at = parts.index("CMakeFiles")
    rest = [".." if p == "__" else p for p in parts[at + 2:]]
    return (ROOT.joinpath(*parts[:at], *rest)).with_suffix("")


def main(argv):
    build = pathlib.Path(argv[0]) if argv else ROOT / "build"
    # An object whose source is gone is left over from an earlier build.
    objects = [o for o in sorted(build.glob("**/CMakeFiles/*.dir/**/*.o"))
               if source_of(o, build).exists()]
    if not objects:
        print(f"check-callers: no object files below {build}", file=sys.stderr)
        return 2
    defined, referenced = {}, set()
    for obj in objects:
        target = next(p for p in obj.parts if p.endswith(".dir"))[:-4]
        if target in TARGETS:
            for line in run("nm", "--defined-only", str(obj)).splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[1] == "T":
                    defined.setdefault(parts[2], obj)
        for line in run("objdump", "-r", str(obj)).splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1].startswith("R_X86_64"):
                referenced.add(re.sub(r"[-+]0x[0-9a-f]+$", "", parts[2]))
    exports = {e["name"] for e in export_table.load()} | {"main"}
    # A constructor or destructor has several symbols of one name; one referred to is enough.
    unreferenced = collections.defaultdict(list)
    names = list(defined)
    for mangled, readable in zip(names, demangle(names)):
        unreferenced[readable].append(mangled)
    candidates = [r for r, ms in unreferenced.items()
                  if not any(m in referenced for m in ms) and r.split("(")[0] not in exports]
    # Whether the sources use the name beyond its declaration and its definition.
    text = []
    for top in SOURCE_DIRS:
        for path in (ROOT / top).rglob("*"):
            if path.is_file() and path.suffix in (".h", ".cpp", ".c", ".inc"):
                text.append(path.read_text(errors="replace"))
    corpus = "\n".join(text)
    dead = []
    for readable in sorted(candidates):
        qualified = readable.split("(")[0]
        name = re.sub(r"\[abi:\w+\]", "", qualified).split("::")[-1]
        if name.startswith("~") or (len(qualified.split("::")) > 1 and
                                    qualified.split("::")[-2] == name):
            continue  # constructors and destructors are called by their class's uses
        uses = len(re.findall(r"\b" + re.escape(name) + r"\s*\(", corpus))
        if uses <= 2:
            dead.append(f"{readable}  ({defined[unreferenced[readable][0]].name})")
    for line in dead:
        print("no caller:", line)
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
