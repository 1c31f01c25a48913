# SPDX-License-Identifier: BSD-2-Clause
"""The section 3 pages made from docs/api.md: every export reaches a page by its own name,
the pages render without a complaint from groff, and two runs give the same bytes."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

SOURCE = os.environ.get("QUORBEL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "man"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "dev"))
import api_man3  # noqa: E402
import export_table  # noqa: E402

API_MD = os.path.join(SOURCE, "docs", "api.md")


@pytest.fixture(scope="module")
def pages():
    out = tempfile.mkdtemp(prefix="quorbel-man3.")
    try:
        subprocess.run([sys.executable, os.path.join(SOURCE, "man", "api_man3.py"), API_MD, out,
                        "6"], check=True, timeout=60, env={**os.environ, "SOURCE_DATE_EPOCH": "0"})
        yield out
    finally:
        shutil.rmtree(out)


def test_every_export_has_a_page_by_its_name(pages):
    # The C exports of the header, and the class by its name.
    names = [e["name"] for e in export_table.load() if e["linkage"] == "C"]
    names += ["SM2DecString", "CQuorbel"]
    missing = [n for n in names if not os.path.isfile(os.path.join(pages, n + ".3.gz"))]
    assert not missing, f"no page for {missing}"
    for n in names:
        target = os.readlink(os.path.join(pages, n + ".3.gz"))
        assert target.startswith("quorbel-") and "/" not in target, (n, target)
        with gzip.open(os.path.join(pages, target), "rt", encoding="utf-8") as f:
            assert n in f.read().split(".SH SYNOPSIS")[0], f"{target} does not name {n}"


def test_pages_render_without_warnings(pages):
    if not shutil.which("man"):
        pytest.skip("man is not installed")
    for page in sorted(os.listdir(pages)):
        path = os.path.join(pages, page)
        if os.path.islink(path):
            continue
        run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                             capture_output=True, text=True, timeout=60,
                             env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        assert run.returncode == 0 and not run.stderr, f"{page}: {run.stderr}"


def test_two_runs_give_the_same_bytes(pages):
    again = tempfile.mkdtemp(prefix="quorbel-man3.")
    try:
        subprocess.run([sys.executable, os.path.join(SOURCE, "man", "api_man3.py"), API_MD, again,
                        "6"], check=True, timeout=60, env={**os.environ, "SOURCE_DATE_EPOCH": "0"})
        for page in os.listdir(pages):
            with open(os.path.join(pages, page), "rb") as a, \
                 open(os.path.join(again, page), "rb") as b:
                assert a.read() == b.read(), page
    finally:
        shutil.rmtree(again)


# Text that roff would take as its own: a line's leading dot, backslashes, hyphens.
@pytest.mark.parametrize("markdown, roff", [
    ("`\\\\.\\E:` names a key disk", "\\fB\\e\\e.\\eE:\\fR names a key disk"),
    (".so /etc/passwd", "\\&.so /etc/passwd"),
    ("'x' and -1", "\\&'x' and \\-1"),
    ("**Result.** a [link](#x)", "\\fBResult.\\fR a link"),
])
def test_text_is_escaped(markdown, roff):
    assert api_man3.blocks([markdown]) == [".PP", roff]
