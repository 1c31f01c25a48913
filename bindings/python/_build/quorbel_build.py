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

try:
    import tomllib
except ModuleNotFoundError:  # Python before 3.11
    import tomli as tomllib

ROOT = Path(__file__).resolve().parent.parent
# Reproducible archives: SOURCE_DATE_EPOCH, else the earliest time a zip file can hold.
EPOCH = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def _project():
    with open(ROOT / "pyproject.toml", "rb") as f:
        data = tomllib.load(f)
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
