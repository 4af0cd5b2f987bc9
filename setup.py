"""Builds brimtone._brimtone with CMake, the way the rest of the project builds.

The module is the host library's Python front end (python/CMakeLists.txt);
setup.py configures the project in build/python (BRIMTONE_PYTHON_BUILD_DIR
chooses another folder) and builds that one target. Everything it needs
comes from Debian's packages: cmake, a C++17 compiler, pybind11-dev,
libsndfile1-dev, liblilv-dev, lv2-dev, nlohmann-json3-dev.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(os.environ.get("BRIMTONE_PYTHON_BUILD_DIR", ROOT / "build" / "python"))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBRIMTONE_BUILD_PYTHON=ON",
            "-DBRIMTONE_BUILD_TESTS=OFF",
            "-DBRIMTONE_BUILD_HOST=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_brimtone", "-j", jobs], check=True)
        built = next((build_dir / "python" / "brimtone").glob("_brimtone*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("brimtone._brimtone")], cmdclass={"build_ext": CMakeBuild})
