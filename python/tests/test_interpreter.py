"""The interpreter the module is built for: the one CMake is given, named by the package, and
the package's import errors (no numpy, a compiled part that does not load) saying what to do."""
import os
import shutil
import subprocess
import sys

import pytest

import trelvo
from trelvo import _build_info


def test_the_module_is_built_for_the_interpreter_that_runs_the_tests():
    assert os.path.realpath(_build_info.INTERPRETER) == os.path.realpath(sys.executable)
    assert _build_info.VERSION == "%d.%d" % sys.version_info[:2]


def run_python(code, pythonpath):
    # Run from the package's parent, so that no other trelvo comes first on the path.
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=pythonpath)


def package_dir():
    return os.path.dirname(trelvo.__file__)


def test_without_numpy_the_import_error_says_how_to_get_it():
    r = run_python("import sys; sys.modules['numpy'] = None; import trelvo",
                   os.path.dirname(package_dir()))
    assert r.returncode == 1
    last = r.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: trelvo: numpy cannot be imported in ")
    assert "apt-get install python3-numpy" in last and "pip install numpy" in last
    assert _build_info.INTERPRETER in last


def test_a_compiled_part_that_does_not_load_names_both_interpreters(tmp_path):
    copy = tmp_path / "trelvo"
    shutil.copytree(package_dir(), copy,
                    ignore=lambda folder, names: [n for n in names if n.startswith("_trelvo")])
    r = run_python("import trelvo", str(tmp_path))
    assert r.returncode == 1
    last = r.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: trelvo: the compiled module cannot be loaded")
    assert "trelvo was built for %s" % _build_info.INTERPRETER in last
    assert "-DPython3_EXECUTABLE=%s" % sys.executable in last


def test_configure_takes_the_interpreter_it_is_given(tmp_path):
    cmake = os.environ.get("TRELVO_CMAKE")
    source = os.environ.get("TRELVO_SOURCE_DIR")
    if not cmake or not source:
        pytest.skip("TRELVO_CMAKE and TRELVO_SOURCE_DIR are set by CTest")
    # Another path to the same interpreter, which only a configure that takes what it is given
    # can end up with.
    other = tmp_path / "bin" / "python3"
    other.parent.mkdir()
    other.symlink_to(os.path.realpath(sys.executable))
    build = tmp_path / "build"
    r = subprocess.run([cmake, "-S", source, "-B", str(build), "-DTRELVO_BUILD_TESTS=OFF",
                        "-DTRELVO_BUILD_BENCH=OFF", "-DPython3_EXECUTABLE=%s" % other],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    cache = (build / "CMakeCache.txt").read_text()
    assert "Python3_EXECUTABLE:FILEPATH=%s\n" % other in cache
    info = (build / "python" / "trelvo" / "_build_info.py").read_text()
    assert 'INTERPRETER = "%s"' % other in info
