# SPDX-License-Identifier: BSD-2-Clause
"""The lists of exports written outside the header, held to it: quorbel.def (every C name, and
the C++ export's decorated names, which spell its argument types), the tool's table, and the
decorated name the tool binds. The header is read by tools/dev/export_table.py, the one reader
the bindings' checks use too."""
import os
import pathlib
import re
import sys

ROOT = pathlib.Path(os.environ.get("QUORBEL_SOURCE_DIR", pathlib.Path(__file__).parents[1]))
sys.path.insert(0, str(ROOT / "tools" / "dev"))
import export_table  # noqa: E402

TABLE = export_table.load(str(ROOT / "include" / "quorbel.h"))
C_NAMES = {e["name"] for e in TABLE if e["linkage"] == "C"}
CXX = [e for e in TABLE if e["linkage"] == "C++"]

# The types the exports use, as each compiler spells them in a decorated name.
_MSVC = {"int": "H", "char": "D", "unsigned char": "E", "short": "F", "unsigned short": "G",
         "long": "J", "unsigned long": "K", "void": "X", "float": "M", "double": "N"}
_ITANIUM = {"int": "i", "char": "c", "unsigned char": "h", "short": "s", "unsigned short": "t",
            "long": "l", "unsigned long": "m", "void": "v", "float": "f", "double": "d"}


def _split(spelling):
    """'const char*' -> (base 'char', const True, pointers 1)."""
    pointers = spelling.count("*")
    words = spelling.replace("*", "").split()
    const = "const" in words
    return " ".join(w for w in words if w != "const"), const, pointers


def msvc_name(entry):
    """The decorated name MSVC gives a global __cdecl function on x64."""
    def one(spelling):
        base, const, pointers = _split(spelling)
        if pointers == 0:
            return _MSVC[base]
        assert pointers == 1, spelling
        return ("PEB" if const else "PEA") + _MSVC[base]

    args, seen = "", []
    for p in entry["params"]:
        code = one(p["type"])
        if len(code) > 1 and code in seen:
            code = str(seen.index(code))
        elif len(code) > 1 and len(seen) < 10:
            seen.append(code)
        args += code
    args = args + "@" if args else "X"
    return "?" + entry["name"] + "@@YA" + one(entry["returns"]) + args + "Z"


def itanium_name(entry):
    """The decorated name g++ and clang give a global function."""
    subs = []

    def sub(code):
        if code in subs:
            i = subs.index(code)
            return "S_" if i == 0 else "S" + str(i - 1) + "_"
        subs.append(code)
        return None

    def one(spelling):
        base, const, pointers = _split(spelling)
        if pointers == 0:
            return _ITANIUM[base]
        assert pointers == 1, spelling
        inner = _ITANIUM[base]
        if const:
            inner = sub("K" + inner) or "K" + inner
        return sub("P" + inner) or "P" + inner

    args = "".join(one(p["type"]) for p in entry["params"]) or "v"
    return "_Z" + str(len(entry["name"])) + entry["name"] + args


def def_entries():
    """(exported name, internal name or None, ordinal) for every line of quorbel.def."""
    out = []
    for line in (ROOT / "exports" / "quorbel.def").read_text().splitlines():
        line = line.split(";")[0].strip()
        if not line or line.startswith(("LIBRARY", "EXPORTS")):
            continue
        words = line.split()
        name, _, internal = words[0].partition("=")
        ordinals = [w[1:] for w in words[1:] if w.startswith("@")]
        out.append((name, internal or None, ordinals[0] if ordinals else None))
    return out


def test_the_header_was_read():
    assert "YRead" in C_NAMES and len(C_NAMES) > 60
    assert [e["name"] for e in CXX] == ["SM2DecString"]


def test_the_def_file_names_every_c_export_of_the_header_and_no_other():
    plain = {name for name, internal, _ in def_entries() if not name.startswith("?")}
    assert plain == C_NAMES


def test_each_cxx_export_is_decorated_for_its_arguments_on_both_systems():
    decorated = {name: internal for name, internal, _ in def_entries() if name.startswith("?")}
    for entry in CXX:
        assert decorated.get(msvc_name(entry)) == itanium_name(entry), (entry, decorated)


def test_every_export_keeps_an_ordinal_of_its_own():
    ordinals = [ordinal for _, _, ordinal in def_entries()]
    assert None not in ordinals
    assert len(set(ordinals)) == len(ordinals)


def test_the_decorations_follow_the_argument_types():
    # A changed argument changes the name the .def file must carry.
    entry = {"name": "F", "returns": "int", "params": [{"type": "const char*"},
                                                        {"type": "char*"}, {"type": "char*"}]}
    assert msvc_name(entry) == "?F@@YAHPEBDPEAD1@Z"
    assert itanium_name(entry) == "_Z1FPKcPcS1_"
    assert msvc_name({"name": "G", "returns": "void", "params": []}) == "?G@@YAXXZ"
    assert itanium_name({"name": "G", "returns": "void", "params": []}) == "_Z1Gv"


def tool_table():
    text = (ROOT / "tools" / "quorbel" / "library.h").read_text()
    block = text[text.index("#define QUORBEL_TOOL_EXPORTS"):text.index("// clang-format on")]
    return re.findall(r"X\((\w+)\)", block)


def test_the_tools_table_names_exports_of_the_header():
    # Its pointers take their types from the header's prototypes (decltype), so a name is all
    # the table may get wrong.
    names = tool_table()
    assert len(names) > 40
    assert set(names) <= C_NAMES, set(names) - C_NAMES


def test_the_tool_binds_each_cxx_export_by_its_decorated_name():
    text = (ROOT / "tools" / "quorbel" / "library.cpp").read_text()
    bound = set(re.findall(r'"(_Z\w+)"', text))
    assert bound == {itanium_name(e) for e in CXX}


def reference_signatures():
    """Every prototype docs/api.md spells out in a heading, as export_table reads it."""
    found = []
    for line in (ROOT / "docs" / "api.md").read_text().splitlines():
        if not line.startswith("### "):
            continue
        for spelled in re.findall(r"`([^`]+\([^`]*\))`", line):
            if "(...)" in spelled or "::" in spelled:
                continue  # "the same arguments", and the class's operator
            found.extend(export_table.parse("QUORBEL_API " + spelled + ";"))
    return found


def test_the_reference_spells_each_prototype_as_the_header_does():
    by_name = {e["name"]: e for e in TABLE}
    spelled = reference_signatures()
    assert len(spelled) > 50
    for entry in spelled:
        header = by_name.get(entry["name"])
        assert header is not None, entry["name"]
        assert (entry["returns"], entry["params"]) == (header["returns"], header["params"]), \
            entry["name"]
