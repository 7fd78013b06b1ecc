"""cmake --install: the package lands in the folder Debian's Python reads under the prefix, and
works from there, outside the build tree."""
import os
import subprocess
import sys

import pytest

import trelvo
from conftest import SAMPLES


def installed_tree(tmp_path, prefix):
    cmake = os.environ.get("TRELVO_CMAKE")
    build = os.environ.get("TRELVO_BINARY_DIR")
    folder = os.environ.get("TRELVO_PYTHON_INSTALL_DIR")
    if not (cmake and build and folder):
        pytest.skip("TRELVO_CMAKE, TRELVO_BINARY_DIR and TRELVO_PYTHON_INSTALL_DIR come from CTest")
    staging = tmp_path / "staging"
    r = subprocess.run([cmake, "--install", build, "--component", "python", "--prefix", prefix],
                       env=dict(os.environ, DESTDIR=str(staging)), capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return staging, folder


def clean_environment():
    return {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}


@pytest.mark.parametrize("prefix", ["/usr/local", "/usr"])
def test_installed_where_the_interpreter_looks(tmp_path, prefix):
    staging, folder = installed_tree(tmp_path, prefix)
    package = staging / prefix.lstrip("/") / folder / "trelvo"
    assert (package / "__init__.py").is_file()
    assert [p.name for p in package.glob("_trelvo*.so")]
    r = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                       env=clean_environment(), capture_output=True, text=True)
    assert os.path.join(prefix, folder) in r.stdout.splitlines()


def test_installed_package_reads_the_samples(tmp_path):
    staging, folder = installed_tree(tmp_path, "/usr/local")
    site = str(staging / "usr" / "local" / folder)
    code = ("import sys, trelvo\n"
            "assert trelvo.__file__.startswith(%r), trelvo.__file__\n"
            "for p in sys.argv[1:]:\n"
            "    d = trelvo.read(p)\n"
            "    print(len(d.data), repr(float(d.data.sum())), d.times[-1])\n" % site)
    r = subprocess.run([sys.executable, "-c", code, *SAMPLES], cwd=str(tmp_path),
                       env=dict(clean_environment(), PYTHONPATH=site), capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    want = ["%d %r %s" % (len(d.data), float(d.data.sum()), d.times[-1])
            for d in map(trelvo.read, SAMPLES)]
    assert r.stdout.splitlines() == want
