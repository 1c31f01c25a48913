# SPDX-License-Identifier: BSD-2-Clause
import os
import pathlib
import re

import pytest

import quorbel
from quorbel import QuorbelError

HEADER = (pathlib.Path(os.environ.get("QUORBEL_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
          / "include" / "quorbel_result_codes.h")


def header_table():
    text = HEADER.read_text()
    # X(NAME, value, "hint" possibly continued over lines with backslashes)
    body = text[text.index("#define QUORBEL_RESULT_CODES(X)"):]
    body = body[:body.index("\n\n")].replace("\\\n", " ")
    entries = re.findall(r'X\((RC_\w+),\s*(-?\d+),\s*"((?:[^"\\]|\\.)*)"\)', body)
    return tuple((name, int(value), hint.replace('\\"', '"')) for name, value, hint in entries)


def test_table_equals_the_header():
    table = header_table()
    assert len(table) > 30  # the header parsed, not an empty match
    assert quorbel.RESULT_CODES == table


def test_names_and_numbers_are_unique():
    names = [name for name, _, _ in quorbel.RESULT_CODES]
    values = [value for _, value, _ in quorbel.RESULT_CODES]
    assert len(set(names)) == len(names) and len(set(values)) == len(values)


@pytest.mark.parametrize("code, name", [(-92, "RC_NO_KEY"), (-106, "RC_SM2_VERIFY"),
                                        (-5, "RC_UNKNOWN")])
def test_error_carries_name_number_and_hint(code, name):
    error = QuorbelError(code, "GetID")
    assert (error.code, error.name, error.function) == (code, name, "GetID")
    assert str(error).startswith(f"GetID: {name} ({code}): ")
    assert error.hint


def test_a_failing_call_raises_with_its_code():
    # A private key of 0 is no key: the library refuses it.
    with quorbel.sm2_domain():
        with pytest.raises(QuorbelError) as raised:
            quorbel.sm2_sign("1234567812345678", "message", "0")
    assert (raised.value.code, raised.value.name) == (quorbel.RC_SM2_AFFINE, "RC_SM2_AFFINE")
    assert raised.value.function == "SM2Sign"


def test_the_csharp_table_equals_the_header():
    source = (HEADER.parents[1] / "bindings" / "dotnet" / "ResultCodes.cs").read_text()
    values = tuple((n, int(v)) for n, v in re.findall(r"^\s*(RC_\w+) = (-?\d+),$", source, re.M))
    hints = dict((int(v), h) for v, h in re.findall(r'case (-?\d+): return "([^"]*)";', source))
    table = header_table()
    assert values == tuple((name, value) for name, value, _ in table)
    assert hints == {value: hint for _, value, hint in table}
