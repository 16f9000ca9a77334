"""Builds flarescript's native extension with the project's CMake tree.

`pip install --no-build-isolation --no-index ./python` configures the tree one
folder up in build/python (or in $FLARE_BUILD_DIR), builds the extension
target and copies it into the package. Nothing is downloaded.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(os.environ.get("FLARE_BUILD_DIR", ROOT / "build" / "python")).resolve()
        # The interpreter the extension is for: a virtual environment's base
        # interpreter, so that the build folder outlives the environment.
        python = getattr(sys, "_base_executable", None) or sys.executable
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir),
                     "-DFLARE_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={python}"]
        if not (build_dir / "CMakeCache.txt").exists():
            configure += ["-DCMAKE_BUILD_TYPE=Release", "-DFLARE_BUILD_TESTS=OFF"]
            if shutil.which("ninja"):
                configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "flarescript_native",
                        "-j", jobs], check=True)
        built = next((build_dir / "python").glob("_native*" + _suffix()), None)
        if built is None:
            raise RuntimeError(f"the extension was not built in {build_dir / 'python'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


def _project_version():
    """The CMake project's version: the one version of the release."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(flare VERSION ([0-9.]+)", text)
    if found is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return found.group(1)


def _suffix():
    import sysconfig
    return sysconfig.get_config_var("EXT_SUFFIX")


setup(
    version=_project_version(),
    ext_modules=[CMakeExtension("flarescript._native")],
    cmdclass={"build_ext": CMakeBuild},
)
