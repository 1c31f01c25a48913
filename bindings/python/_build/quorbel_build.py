# SPDX-License-Identifier: BSD-2-Clause
"""A PEP 517 build backend for the quorbel package that needs only the standard library, so
that the package builds and installs with no package index (pip's isolated build would
otherwise fetch setuptools). Pure Python: one py3-none-any wheel, and an sdist.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Reproducible archives: SOURCE_DATE_EPOCH, else the earliest time a zip file can hold.
EPOCH = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


class TomlError(ValueError):
    """pyproject.toml uses TOML this reader does not take."""


def _toml_value(text, at):
    """The value at text[at:] and where it ends: a string, an integer, a boolean, an array or
    an inline table, which is all pyproject.toml's [project] needs."""
    at = _toml_space(text, at)
    char = text[at:at + 1]
    if char == '"':
        end = at + 1
        out = []
        while end < len(text) and text[end] != '"':
            if text[end] == "\\":
                escape = text[end + 1:end + 2]
                if escape in _ESCAPES:
                    out.append(_ESCAPES[escape])
                    end += 2
                elif escape in ("u", "U"):
                    width = 4 if escape == "u" else 8
                    out.append(chr(int(text[end + 2:end + 2 + width], 16)))
                    end += 2 + width
                else:
                    raise TomlError(f"unknown escape \\{escape}")
            elif text[end] == "\n":
                raise TomlError("a string ends at the end of its line")
            else:
                out.append(text[end])
                end += 1
        if end >= len(text):
            raise TomlError("a string is not closed")
        return "".join(out), end + 1
    if char == "'":
        end = text.find("'", at + 1)
        if end < 0 or "\n" in text[at:end]:
            raise TomlError("a literal string is not closed")
        return text[at + 1:end], end + 1
    if char in ("[", "{"):
        closing, items, table = ("]", [], None) if char == "[" else ("}", None, {})
        at += 1
        while True:
            at = _toml_space(text, at, newlines=char == "[")
            if text[at:at + 1] == closing:
                return (items if table is None else table), at + 1
            if table is None:
                value, at = _toml_value(text, at)
                items.append(value)
            else:
                key, at = _toml_key(text, at)
                at = _toml_space(text, at)
                if text[at:at + 1] != "=":
                    raise TomlError(f"no '=' after {key}")
                table[key], at = _toml_value(text, at + 1)
            at = _toml_space(text, at, newlines=char == "[")
            if text[at:at + 1] == ",":
                at += 1
            elif text[at:at + 1] != closing:
                raise TomlError(f"expected ',' or '{closing}'")
    match = re.compile(r"true|false|[+-]?[0-9]+(?![0-9A-Za-z_.:-])").match(text, at)
    if not match:
        raise TomlError(f"a value this reader does not take: {text[at:at + 20]!r}")
    word = match.group(0)
    return (word == "true") if word in ("true", "false") else int(word), match.end()


_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}
_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")


def _toml_space(text, at, newlines=False):
    """Past blanks (and, inside an array, newlines and comments)."""
    while at < len(text):
        if text[at] in " \t" or (newlines and text[at] in "\r\n"):
            at += 1
        elif newlines and text[at] == "#":
            end = text.find("\n", at)
            at = len(text) if end < 0 else end
        else:
            break
    return at


def _toml_key(text, at):
    if text[at:at + 1] in ('"', "'"):
        return _toml_value(text, at)
    match = _BARE_KEY.match(text, at)
    if not match:
        raise TomlError(f"a key this reader does not take: {text[at:at + 20]!r}")
    return match.group(0), match.end()


def read_toml(text):
    """The tables and key = value lines of a TOML document as nested dicts: the part of TOML
    that pyproject.toml uses here. tomllib is not in the standard library before Python 3.11,
    and a build backend that needs a package would need an index to install."""
    data, at = {}, 0
    table = data
    while True:
        at = _toml_space(text, at, newlines=True)
        if at >= len(text):
            return data
        if text[at] == "[":
            if text.startswith("[[", at):
                raise TomlError("arrays of tables are not taken")
            end = text.find("]", at)
            if end < 0:
                raise TomlError("a table header is not closed")
            table = data
            for name in text[at + 1:end].split("."):
                name = name.strip()
                if not _BARE_KEY.fullmatch(name):
                    raise TomlError(f"a table name this reader does not take: {name!r}")
                table = table.setdefault(name, {})
            at = end + 1
        else:
            key, at = _toml_key(text, at)
            at = _toml_space(text, at)
            if text[at:at + 1] != "=":
                raise TomlError(f"no '=' after {key}")
            if key in table:
                raise TomlError(f"{key} is given twice")
            table[key], at = _toml_value(text, at + 1)
        at = _toml_space(text, at)
        if text[at:at + 1] == "#":
            end = text.find("\n", at)
            at = len(text) if end < 0 else end
        if at < len(text) and text[at] not in "\r\n":
            raise TomlError(f"unexpected text: {text[at:at + 20]!r}")


def _project():
    data = read_toml((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    project, tool = data["project"], data["tool"]["quorbel-build"]
    text = (ROOT / tool["version-file"]).read_text(encoding="utf-8")
    version = re.search(r'^__version__ = "([^"]+)"', text, re.M).group(1)
    return project, tool, version


def _metadata(project, version):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}",
             f"Requires-Python: {project['requires-python']}",
             f"License: {project['license']['text']}"]
    lines += [f"Author: {a['name']}" for a in project.get("authors", [])]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        body = "\n" + (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + body


def _files(tool):
    for package in tool["packages"]:
        for path in sorted((ROOT / package).rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
                yield path.relative_to(ROOT).as_posix(), path.read_bytes()


def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def _dist_info_name(project, version):
    return f"{project['name'].replace('-', '_')}-{version}.dist-info"


def _write_wheel(directory, extra_files=()):
    project, tool, version = _project()
    name = project["name"].replace("-", "_")
    dist_info = _dist_info_name(project, version)
    wheel_name = f"{name}-{version}-py3-none-any.whl"
    entries = list(extra_files) or list(_files(tool))
    entries += [
        (f"{dist_info}/METADATA", _metadata(project, version).encode("utf-8")),
        (f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: quorbel_build\n"
                               b"Root-Is-Purelib: true\nTag: py3-none-any\n"),
        (f"{dist_info}/LICENSE", _licence()),
    ]
    record = [f"{path},{_record_hash(data)},{len(data)}" for path, data in entries]
    record.append(f"{dist_info}/RECORD,,")
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    stamp = time.gmtime(EPOCH)[:6]
    with zipfile.ZipFile(Path(directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            info = zipfile.ZipInfo(path, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _licence():
    # The binding's folder sits two below the source tree's root, whose LICENSE it ships.
    for candidate in (ROOT / "LICENSE", ROOT.parent.parent / "LICENSE"):
        if candidate.is_file():
            return candidate.read_bytes()
    return b"BSD-2-Clause\n"


# ---- PEP 517 hooks ---------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project, _, version = _project()
    dist_info = Path(metadata_directory) / _dist_info_name(project, version)
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(project, version), encoding="utf-8")
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # PEP 660: a .pth file putting this folder on sys.path.
    project, _, _ = _project()
    pth = (str(ROOT) + "\n").encode("utf-8")
    return _write_wheel(wheel_directory, [(f"__editable__.{project['name']}.pth", pth)])


def build_sdist(sdist_directory, config_settings=None):
    project, tool, version = _project()
    base = f"{project['name']}-{version}"
    members = [("pyproject.toml", (ROOT / "pyproject.toml").read_bytes()),
               ("README.md", (ROOT / "README.md").read_bytes()),
               ("LICENSE", _licence()),
               ("_build/quorbel_build.py", Path(__file__).read_bytes())]
    members += list(_files(tool))
    members.append(("PKG-INFO", _metadata(project, version).encode("utf-8")))
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path, data in members:
            info = tarfile.TarInfo(f"{base}/{path}")
            info.size, info.mtime, info.mode = len(data), EPOCH, 0o644
            tar.addfile(info, io.BytesIO(data))
    return name
