# SPDX-License-Identifier: BSD-2-Clause
"""The bindings' declarations held to the export table of include/quorbel.h: every export
declared, nothing declared that is not one, and each argument of a kind and width the C type
needs (a pointer where C has a pointer, a 16-bit number where it has a short, nothing
immutable where the library writes). A changed export fails here until the bindings follow."""
import ctypes
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(os.environ.get("QUORBEL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
sys.path.insert(0, str(ROOT / "tools" / "dev"))
import export_table  # noqa: E402

TABLE = export_table.load(str(ROOT / "include" / "quorbel.h"))


def native_module():
    # _native.py alone: it loads no library until asked, and needs nothing of the package.
    spec = importlib.util.spec_from_file_location(
        "quorbel_native", ROOT / "bindings" / "python" / "quorbel" / "_native.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


NATIVE = native_module()
POINTER = ctypes.sizeof(ctypes.c_void_p)
_OUT_BUFFERS = {ctypes.c_void_p, ctypes.POINTER(ctypes.c_ubyte), ctypes.POINTER(ctypes.c_char)}

# C type -> the ctypes types that pass it. A buffer the library writes must not be c_char_p,
# which would hand it an immutable bytes object.
CTYPES = {
    "int": {ctypes.c_int},
    "short": {ctypes.c_short},
    "const char*": {ctypes.c_char_p},
    "char*": _OUT_BUFFERS,
    "unsigned char*": _OUT_BUFFERS,
    "const unsigned char*": _OUT_BUFFERS | {ctypes.c_char_p},
    "int*": {ctypes.POINTER(ctypes.c_int)},
}
CTYPES_RETURNS = {"int": {ctypes.c_int}, "void": {None}, "char*": {ctypes.c_void_p}}
C_SIZES = {"int": 4, "short": 2}

# C type -> the C# parameter types that pass it (as the runtime names them).
CSHARP = {
    "int": {"System.Int32"},
    "short": {"System.Int16"},
    "const char*": {"System.String", "System.Byte[]"},
    "char*": {"System.Byte[]"},
    "unsigned char*": {"System.Byte[]"},
    "const unsigned char*": {"System.Byte[]"},
    "int*": {"System.Int32& out", "System.Int32&"},
}
CSHARP_RETURNS = {"int": "System.Int32", "void": "System.Void", "char*": "System.IntPtr"}


# ---- the decorated names of the C++ exports -----------------------------------------------

_ITANIUM = {"int": "i", "short": "s", "char": "c", "unsigned char": "h", "void": "v"}
_MSVC = {"int": "H", "short": "F", "char": "D", "unsigned char": "E", "void": "X"}


def itanium_name(entry):
    """The g++ symbol of a free function of these parameter types."""
    substitutions, out = [], []
    for param in entry["params"]:
        spelling = param["type"]
        pointer = spelling.endswith("*")
        base = spelling.rstrip("*")
        const = base.startswith("const ")
        code = _ITANIUM[base.replace("const ", "")]
        parts = []
        if const:
            parts.append("K" + code)
        if pointer:
            parts.append("P" + ("K" if const else "") + code)
        encoded = code if not parts else parts[-1]
        if encoded in substitutions:
            index = substitutions.index(encoded)
            encoded = "S_" if index == 0 else f"S{index - 1}_"
        else:
            substitutions.extend(parts)
        out.append(encoded)
    name = entry["name"]
    return f"_Z{len(name)}{name}{''.join(out) or 'v'}"


def msvc_name(entry):
    """The MSVC x64 symbol of a __cdecl free function of these types."""
    def code(spelling):
        base = spelling.rstrip("*")
        if not spelling.endswith("*"):
            return _MSVC[base]
        return ("PEB" if base.startswith("const ") else "PEA") + _MSVC[base.replace("const ", "")]
    seen, out = [], []
    for param in entry["params"]:
        encoded = code(param["type"])
        if len(encoded) > 1 and encoded in seen:
            encoded = str(seen.index(encoded))
        elif len(encoded) > 1:
            seen.append(encoded)
        out.append(encoded)
    return f"?{entry['name']}@@YA{code(entry['returns'])}{''.join(out) or 'X'}@Z"


def test_the_decorated_names_are_those_of_the_compilers():
    entry = {"name": "SM2DecString", "returns": "int",
             "params": [{"type": "char*"}, {"type": "char*"}, {"type": "char*"}]}
    assert itanium_name(entry) == "_Z12SM2DecStringPcS_S_"
    assert msvc_name(entry) == "?SM2DecString@@YAHPEAD00@Z"
    f = {"name": "f", "returns": "void",
         "params": [{"type": "const char*"}, {"type": "int"}, {"type": "const char*"}]}
    assert itanium_name(f) == "_Z1fPKciS0_"


def symbols(entry):
    """The names a binding may bind the export by: its own, or its decorated ones."""
    if entry["linkage"] == "C":
        return [entry["name"]]
    return [itanium_name(entry), msvc_name(entry)]


# ---- Python ---------------------------------------------------------------------------------

def test_the_table_was_read():
    names = [e["name"] for e in TABLE]
    assert "YRead" in names and "SM2DecString" in names and len(names) > 60


def python_symbol(entry):
    names = symbols(entry)
    return names[0] if entry["linkage"] == "C" else names[1 if sys.platform == "win32" else 0]


def test_python_declares_exactly_the_exports():
    declared = set(NATIVE.PROTOTYPES)
    wanted = {python_symbol(e) for e in TABLE}
    assert sorted(wanted - declared) == [], "exports the Python binding does not declare"
    assert sorted(declared - wanted) == [], "Python declarations of no export"


@pytest.mark.parametrize("entry", TABLE, ids=lambda e: e["name"])
def test_python_prototype_matches_the_header(entry):
    restype, argtypes = NATIVE.PROTOTYPES[python_symbol(entry)]
    assert restype in CTYPES_RETURNS[entry["returns"]], f"{entry['name']} returns"
    assert len(argtypes) == len(entry["params"]), f"{entry['name']}: the number of arguments"
    for i, (param, declared) in enumerate(zip(entry["params"], argtypes)):
        c_type = param["type"]
        assert declared in CTYPES[c_type], \
            f"{entry['name']} argument {i} ({c_type} {param['name']}) declared {declared}"
        width = C_SIZES.get(c_type, POINTER)
        assert ctypes.sizeof(declared) == width, f"{entry['name']} argument {i}: width"


# ---- C# -------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def csharp(tmp_path_factory):
    """Quorbel.Native's P/Invoke declarations as mono's reflection reads them."""
    if not (shutil.which("mcs") and shutil.which("mono")):
        pytest.skip("no mcs and mono here (Debian: mono-mcs, mono-runtime)")
    work = tmp_path_factory.mktemp("dotnet")
    here = ROOT / "bindings" / "dotnet"
    subprocess.run(["mcs", "-nologo", "-target:library", f"-out:{work}/Quorbel.dll",
                    *(str(here / f) for f in ("Quorbel.cs", "ResultCodes.cs", "Key.cs"))],
                   check=True, timeout=120)
    subprocess.run(["mcs", "-nologo", f"-out:{work}/Signatures.exe", f"-r:{work}/Quorbel.dll",
                    str(here / "tests" / "Signatures.cs")], check=True, timeout=120)
    done = subprocess.run(["mono", f"{work}/Signatures.exe"], capture_output=True, text=True,
                          check=True, timeout=120, cwd=work)
    found = {}
    for line in done.stdout.splitlines():
        entry, convention, charset, returns, params = line.split("|")
        found[entry] = (convention, charset, returns, [p for p in params.split(",") if p])
    return found


# The class export: its copy assignment, bound by its decorated names, no function of the table.
CSHARP_CLASS = {"_ZN8CQuorbelaSERKS_", "??4CQuorbel@@QEAAAEAV0@AEBV0@@Z"}


def test_csharp_declares_exactly_the_exports(csharp):
    wanted = {name for e in TABLE for name in symbols(e)}
    declared = set(csharp) - CSHARP_CLASS
    assert sorted(wanted - declared) == [], "exports the C# binding does not declare"
    assert sorted(declared - wanted) == [], "C# declarations of no export"


@pytest.mark.parametrize("entry", TABLE, ids=lambda e: e["name"])
def test_csharp_declaration_matches_the_header(csharp, entry):
    for symbol in symbols(entry):
        convention, charset, returns, params = csharp[symbol]
        assert convention == "Cdecl", symbol
        assert returns == CSHARP_RETURNS[entry["returns"]], f"{symbol} returns"
        assert len(params) == len(entry["params"]), f"{symbol}: the number of arguments"
        for i, (param, declared) in enumerate(zip(entry["params"], params)):
            assert declared in CSHARP[param["type"]], \
                f"{symbol} argument {i} ({param['type']} {param['name']}) declared {declared}"
        if "System.String" in params:  # UTF-16 would reach a library that reads bytes
            assert charset in ("Ansi", "None"), f"{symbol} marshals its strings as {charset}"
