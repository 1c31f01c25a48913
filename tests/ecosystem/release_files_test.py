# SPDX-License-Identifier: BSD-2-Clause
"""The files a release ships beside the code: the licence, NEWS, the contributor and security
notes, and one version everywhere (the root CMakeLists.txt's project(VERSION))."""
import os
import pathlib
import re

import pytest

SOURCE = pathlib.Path(os.environ["QUORBEL_SOURCE_DIR"])


def release():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(quorbel VERSION ([0-9.]+)", text).group(1)


def test_the_licence_is_bsd_2_clause():
    text = (SOURCE / "LICENSE").read_text()
    assert text.startswith("BSD 2-Clause License")
    assert "1. Redistributions of source code" in text and "2. Redistributions in binary form" in text
    assert "3." not in text  # a third clause would make it another licence


def test_news_has_the_release():
    major_minor_patch = ".".join(release().split(".")[:3])
    assert re.search(rf"^{re.escape(major_minor_patch)}\b", (SOURCE / "NEWS").read_text(), re.M)


@pytest.mark.parametrize("name, needle", [("CONTRIBUTING.md", "72"), ("SECURITY.md", "In scope")])
def test_project_notes(name, needle):
    assert needle in (SOURCE / name).read_text()


@pytest.mark.parametrize("path, pattern", [
    ("bindings/python/quorbel/_version.py", r'^__version__ = "([^"]+)"'),
    ("bindings/dotnet/Quorbel.csproj", r"<Version>([^<]+)</Version>"),
])
def test_bindings_carry_the_release_version(path, pattern):
    assert re.search(pattern, (SOURCE / path).read_text(), re.M).group(1) == release()


def test_the_nuget_package_holds_both_native_libraries_where_dotnet_probes():
    project = (SOURCE / "bindings/dotnet/Quorbel.csproj").read_text()
    assert 'PackagePath="runtimes/linux-x64/native/"' in project
    assert 'PackagePath="runtimes/win-x64/native/"' in project
    assert "build/libquorbel.so<" in project and "quorbel.dll<" in project


def test_the_binding_resolves_the_library_by_dotnet_probing_and_the_soname():
    source = (SOURCE / "bindings/dotnet/Quorbel.cs").read_text()
    assert "NativeLibrary.SetDllImportResolver" in source and '"libquorbel.so.6"' in source
    assert 'target="libquorbel.so.6"' in (SOURCE / "bindings/dotnet/Quorbel.dll.config").read_text()
