# SPDX-License-Identifier: BSD-2-Clause
"""Every export of the export table is documented in the header and in docs/api.md, and bound
by both bindings; every result code is in the reference's table with its hint."""
import os
import pathlib
import re

import pytest

ROOT = pathlib.Path(os.environ.get("QUORBEL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
DECORATED = {"?SM2DecString@@YAHPEAD00@Z": "SM2DecString",
             "??4CQuorbel@@QEAAAEAV0@AEBV0@@Z": "CQuorbel"}


def exports():
    names = []
    for line in (ROOT / "exports" / "quorbel.def").read_text().splitlines():
        line = line.split(";")[0].strip()
        if not line or line.startswith(("LIBRARY", "EXPORTS")):
            continue
        # NAME[=INTERNAL] [@ORDINAL] [NONAME|DATA|PRIVATE]
        name = line.split()[0].split("=")[0]
        names.append(DECORATED.get(name, name))
    return names


EXPORTS = exports()


def test_the_export_table_was_read():
    assert "YRead" in EXPORTS and "SM2DecString" in EXPORTS and len(EXPORTS) > 60


def header_declarations():
    """name -> the comment that documents it (that of its group when declared in a group)."""
    text = (ROOT / "include" / "quorbel.h").read_text()
    documented, comment = {}, None
    for block in re.split(r"\n\s*\n", text):
        comment = None
        for piece in re.split(r"(/\*.*?\*/)", block, flags=re.S):
            if piece.startswith("/*"):
                comment = piece
            for name in re.findall(r"QUORBEL_API\s+[\w\s\*&]*?(\w+)\s*\(", piece):
                documented[name] = comment
            if re.search(r"class QUORBEL_API CQuorbel", piece):
                documented["CQuorbel"] = comment
    return documented


@pytest.mark.parametrize("name", EXPORTS)
def test_header_declares_and_explains_every_export(name):
    declared = header_declarations()
    assert name in declared, f"{name} is not declared in quorbel.h"
    assert declared[name] and len(declared[name]) > 8, f"{name} has no comment in quorbel.h"


@pytest.mark.parametrize("name", EXPORTS)
def test_reference_has_a_section_for_every_export(name):
    headings = [line for line in (ROOT / "docs" / "api.md").read_text().splitlines()
                if line.startswith("### ")]
    assert any(re.search(rf"\b{re.escape(name)}\b", h) for h in headings), name


@pytest.mark.parametrize("name", EXPORTS)
def test_both_bindings_bind_every_export(name):
    if name == "CQuorbel":  # a C++ member: Python has no use for it
        python_ok = True
    else:
        python_ok = re.search(rf'"{re.escape(name)}"|SM2_DEC_STRING_SYMBOL',
                              (ROOT / "bindings/python/quorbel/_native.py").read_text()) and (
            name != "SM2DecString" or "_Z12SM2DecStringPcS_S_" in
            (ROOT / "bindings/python/quorbel/_native.py").read_text())
    csharp = (ROOT / "bindings/dotnet/Quorbel.cs").read_text()
    csharp_ok = re.search(rf"extern \w+ {re.escape(name)}\(", csharp) or (
        name in ("SM2DecString", "CQuorbel") and name.replace("CQuorbel", "CQuorbelAssign")
        + "Linux(" in csharp)
    assert python_ok, f"the Python binding does not declare {name}"
    assert csharp_ok, f"the C# binding does not declare {name}"


def test_reference_table_has_every_code_with_its_hint():
    header = (ROOT / "include" / "quorbel_result_codes.h").read_text().replace("\\\n", " ")
    codes = re.findall(r'X\((RC_\w+),\s*(-?\d+),\s*"([^"]*)"\)', header)
    assert len(codes) > 30
    table = (ROOT / "docs" / "api.md").read_text()
    for name, value, hint in codes:
        assert f"| {value} | `{name}` | {hint} |" in table, name
