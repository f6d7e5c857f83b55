# SPDX-License-Identifier: MIT
# Builds the extension module gffgene._gffgene with CMake, from the same
# layer libraries and with the same flags as the programs (libdeflate from
# its static archive, ISA-L loaded when a gzip member streams), and puts it
# where setuptools packs it. Everything else is in pyproject.toml.
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build),
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DGFFGENE_PYTHON=ON",
             f"-DPython_EXECUTABLE={sys.executable}",
             f"-DGFFGENE_PYTHON_PACKAGE_DIR={module.parent}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_gffgene", "-j", jobs],
                       check=True)
        if not module.exists():
            raise RuntimeError(f"CMake did not write {module}")


setup(ext_modules=[CMakeExtension("gffgene._gffgene")], cmdclass={"build_ext": CMakeBuild})
