#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The export table as include/quorbel.h declares it: the one source that the bindings, the
tool's table and quorbel.def are checked against.

    export_table.py [HEADER]          prints the table as JSON
    export_table.py --names [HEADER]  prints the C export names, one a line

Each entry: {"name", "returns", "params": [{"type", "name"}], "linkage": "C" | "C++"}.
Types are normalised to one spelling: "const char*", "unsigned char*", "int", "short",
"void"... (one space between words, "*" joined to the type), so that a binding's test compares
strings. The class export (CQuorbel's copy assignment) is not a function of the table.
"""
import json
import os
import re
import sys

DEFAULT_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "include", "quorbel.h")

_DECL = re.compile(r"QUORBEL_API\s+([A-Za-z_][\w\s\*]*?)\s*\b([A-Za-z_]\w*)\s*\(([^;{]*?)\)\s*;",
                   re.S)


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def normalise_type(spelling):
    """'const  unsigned char *' -> 'const unsigned char*'."""
    spelling = re.sub(r"\s*\*\s*", "*", spelling.strip())
    spelling = re.sub(r"\s+", " ", spelling)
    return re.sub(r"(\w)\*", r"\1*", spelling)


def _param(text):
    text = " ".join(text.split())
    match = re.match(r"^(.*?[\s\*])([A-Za-z_]\w*)$", text)
    if not match:  # an unnamed parameter
        return {"type": normalise_type(text), "name": ""}
    return {"type": normalise_type(match.group(1)), "name": match.group(2)}


def parse(text):
    text = _strip_comments(text)
    cxx_from = text.find('} /* extern "C" */')
    if cxx_from < 0:
        cxx_from = text.find("#ifdef __cplusplus\n}")
    table = []
    for m in _DECL.finditer(text):
        returns, name, params = m.group(1), m.group(2), m.group(3).strip()
        plist = [] if params in ("", "void") else [_param(p) for p in params.split(",")]
        linkage = "C++" if 0 <= cxx_from < m.start() else "C"
        table.append({"name": name, "returns": normalise_type(returns), "params": plist,
                      "linkage": linkage})
    return table


def load(header=DEFAULT_HEADER):
    with open(header, encoding="utf-8") as f:
        return parse(f.read())


def main(argv):
    names_only = "--names" in argv
    args = [a for a in argv if a != "--names"]
    table = load(args[0] if args else DEFAULT_HEADER)
    if not table:
        print("export_table.py: no export found", file=sys.stderr)
        return 1
    if names_only:
        for entry in table:
            if entry["linkage"] == "C":
                print(entry["name"])
    else:
        json.dump(table, sys.stdout, indent=1)
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
