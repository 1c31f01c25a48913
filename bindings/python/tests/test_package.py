# SPDX-License-Identifier: BSD-2-Clause
"""The package as installed: where it is imported from, its version, typing marker, the
documentation of what it exports, and the error when the library is missing."""
import enum
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import quorbel

SOURCE = pathlib.Path(os.environ["QUORBEL_SOURCE_DIR"])


def test_imported_from_the_installed_wheel_not_the_source_folder():
    where = pathlib.Path(quorbel.__file__).resolve()
    assert SOURCE.resolve() not in where.parents
    assert "site-packages" in where.parts


def test_version_is_the_release():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    release = re.search(r"project\(quorbel VERSION ([0-9.]+)", cmake).group(1)
    assert quorbel.__version__ == release


def test_the_package_says_it_is_typed():
    assert (pathlib.Path(quorbel.__file__).parent / "py.typed").is_file()


def public_callables():
    for name in quorbel.__all__:
        value = getattr(quorbel, name)
        if inspect.isclass(value) and not issubclass(value, enum.Enum):
            yield name, value
            for member, attribute in vars(value).items():
                if callable(attribute) and not member.startswith("_"):
                    yield f"{name}.{member}", attribute
        elif inspect.isfunction(value):
            yield name, value


@pytest.mark.parametrize("name, value", list(public_callables()))
def test_every_public_callable_has_a_docstring_and_hints(name, value):
    assert inspect.getdoc(value), f"{name} has no docstring"
    if inspect.isfunction(value):
        assert "return" in value.__annotations__, f"{name} has no return annotation"


def test_result_codes_are_an_int_enum_and_errors_carry_them():
    assert issubclass(quorbel.ResultCode, enum.IntEnum)
    assert quorbel.ResultCode.RC_NO_KEY == -92 == quorbel.RC_NO_KEY
    assert quorbel.ResultCode(-92).hint.startswith("no key found")
    error = quorbel.QuorbelError(-92, "GetID")
    assert error.code is quorbel.ResultCode.RC_NO_KEY
    assert (error.name, error.hint) == ("RC_NO_KEY", quorbel.ResultCode.RC_NO_KEY.hint)


def test_a_missing_library_names_quorbel_library(tmp_path):
    program = "import quorbel\ntry:\n    quorbel.is_bound()\nexcept quorbel.LibraryNotFoundError as e:\n" \
              "    print(e)\n"
    env = dict(os.environ, QUORBEL_LIBRARY=str(tmp_path / "libquorbel-none.so.6"))
    done = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True,
                          text=True, timeout=30, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "QUORBEL_LIBRARY" in done.stdout and "libquorbel-none.so.6" in done.stdout
