# SPDX-License-Identifier: BSD-2-Clause
"""The package as installed: where it is imported from, its version, typing marker, the
documentation of what it exports, and the error when the library is missing."""
import enum
import inspect
import os
import pathlib
import re
import shutil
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


# ---- the install on every Python the package claims ---------------------------------------

# Requires-Python >=3.8: the releases since, each tested where the machine has it.
CLAIMED = [(3, minor) for minor in range(8, 14)]


def interpreters():
    """Each python3.X of this machine: on PATH, Debian's in /usr/bin, pyenv's versions."""
    found = {}
    pyenv = pathlib.Path(os.environ.get("PYENV_ROOT") or pathlib.Path.home() / ".pyenv")
    folders = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin", "/usr/local/bin"]
    candidates = sorted(str(p) for folder in folders if folder
                        for p in pathlib.Path(folder).glob("python3.*")
                        if re.fullmatch(r"python3\.\d+", p.name))
    candidates += sorted(str(p) for p in pyenv.glob("versions/*/bin/python3"))
    for candidate in filter(None, candidates):
        if not os.access(candidate, os.X_OK):
            continue
        done = subprocess.run([candidate, "-c", "import sys; print(*sys.version_info[:2])"],
                              capture_output=True, text=True, timeout=30)
        if done.returncode == 0:
            version = tuple(int(part) for part in done.stdout.split())
            found.setdefault(version, candidate)
    return found


INTERPRETERS = interpreters()
TESTED = sorted(set(CLAIMED) | {v for v in INTERPRETERS if v >= CLAIMED[0]})


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)
    assert done.returncode == 0, f"{command}: {done.stdout}{done.stderr}"
    return done.stdout


@pytest.mark.parametrize("version", TESTED, ids=lambda v: "python%d.%d" % v)
def test_installs_offline_on_every_python_it_claims(version, tmp_path):
    python = INTERPRETERS.get(version)
    if python is None:
        pytest.skip("no python%d.%d on this machine (looked on PATH, in /usr/bin and in pyenv's "
                    "versions)" % version)
    source = tmp_path / "src"
    shutil.copytree(SOURCE / "bindings" / "python", source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__"))
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    # pip's isolated build runs the backend under this interpreter, with nothing installed.
    has_pip = subprocess.run([python, "-m", "pip", "--version"], capture_output=True,
                             timeout=60, env=env).returncode == 0
    if has_pip:
        target = tmp_path / "site"
        run([python, "-m", "pip", "install", "--isolated", "--no-index", "--no-cache-dir", "-q",
             "--target", str(target), str(source)], env=env, cwd=tmp_path)
        env["PYTHONPATH"] = str(target)
    else:  # Debian's python3.X without python3-pip: a virtual environment brings pip
        run([python, "-m", "venv", str(tmp_path / "venv")], env=env)
        python = str(tmp_path / "venv" / "bin" / "python")
        run([python, "-m", "pip", "install", "--isolated", "--no-index", "--no-cache-dir", "-q",
             str(source)], env=env, cwd=tmp_path)
    shown = run([python, "-c", "import quorbel; print(quorbel.__version__, quorbel.is_bound(), "
                 "quorbel.__file__)"], env=env, cwd=tmp_path).split()
    assert shown[:2] == [quorbel.__version__, "True"]
    assert str(tmp_path) in shown[2]


def test_the_backend_reads_pyproject_as_tomllib_does():
    # The backend's own reader of pyproject.toml (tomllib is 3.11's), held to tomllib here.
    tomllib = pytest.importorskip("tomllib")
    sys.path.insert(0, str(SOURCE / "bindings" / "python" / "_build"))
    try:
        import quorbel_build
    finally:
        sys.path.pop(0)
    for text in [(SOURCE / "bindings" / "python" / "pyproject.toml").read_text(encoding="utf-8"),
                 'a = "x\\"\\u00e9\\\\" # c\n[t.u]\nk = [ # c\n 1, "two",\n {v = \'w\'},\n]\n'
                 'b = true\n"q k" = {}\n']:
        assert quorbel_build.read_toml(text) == tomllib.loads(text)
    for bad in ['a = "open\n', "[[array]]\n", "a = 1\na = 2\n", "a = 1.5\n", "a = 1 b\n"]:
        with pytest.raises(quorbel_build.TomlError):
            quorbel_build.read_toml(bad)
