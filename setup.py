# SPDX-License-Identifier: MIT
# Builds the extension module gffgene._gffgene with CMake, from the same
# layer libraries and with the same flags as the programs (libdeflate from
# its static archive, ISA-L loaded when a gzip member streams), and puts it
# where setuptools packs it. Everything else is in pyproject.toml.
#
# What the build needs is checked before anything is built, and what is
# missing is named with the way to get it: a half-built wheel that fails
# inside CMake, or setuptools' "invalid command 'bdist_wheel'", says neither.
from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent

# The commands that build the module, and so need its build requirements;
# those that need a bdist_wheel command (setuptools before 70.1 makes a
# wheel's metadata with it too).
BUILDING = {"build", "build_ext", "bdist_wheel", "install", "develop", "editable_wheel"}
WHEEL = {"bdist_wheel", "dist_info", "editable_wheel"}

# pkg-config names of the C libraries, and the Debian packages that hold them.
LIBRARIES = {"libisal": "libisal-dev", "libdeflate": "libdeflate-dev", "zlib": "zlib1g-dev"}


def pybind11_cmake_dir() -> str | None:
    """pybind11's CMake files from its Python package (pip's or Debian's), if it has them."""
    if importlib.util.find_spec("pybind11") is None:
        return None
    import pybind11

    return pybind11.get_cmake_dir()


def system_pybind11() -> bool:
    prefixes = [Path("/usr"), Path("/usr/local"), Path(sys.prefix)]
    return any((prefix / folder / "pybind11" / "pybind11Config.cmake").exists()
               for prefix in prefixes for folder in ("lib/cmake", "share/cmake"))


def missing_requirements(commands: list[str], environ: dict[str, str] | None = None) -> list[str]:
    """What `commands` lack, each with how to get it; [] when nothing is missing."""
    path = (environ if environ is not None else os.environ).get("PATH", os.defpath)
    missing = []
    wheel_command = (importlib.util.find_spec("wheel") is not None or
                     importlib.util.find_spec("setuptools.command.bdist_wheel") is not None)
    if WHEEL.intersection(commands) and not wheel_command:
        missing.append("wheel (this setuptools has no bdist_wheel of its own): pip install "
                       "wheel, apt-get install python3-wheel, or let pip build in isolation "
                       "(without --no-build-isolation)")
    if not BUILDING.intersection(commands):
        return missing
    if shutil.which("cmake", path=path) is None:
        missing.append("cmake (3.25 or newer): apt-get install cmake, or pip install cmake")
    if shutil.which("pkg-config", path=path) is None:
        missing.append("pkg-config: apt-get install pkg-config")
    else:
        for library, package in LIBRARIES.items():
            found = subprocess.run(["pkg-config", "--exists", library],
                                   env={**(environ or os.environ), "PATH": path})
            if found.returncode != 0:
                missing.append(f"{library} (its headers and pkg-config file): "
                               f"apt-get install {package}")
    include = sysconfig.get_config_var("INCLUDEPY") or sysconfig.get_paths()["include"]
    if not (Path(include) / "Python.h").exists():
        missing.append(f"the headers of this Python ({sys.executable}, {include}/Python.h): "
                       "for Debian's python3, apt-get install python3-dev; pyenv and conda "
                       "Pythons ship them")
    if pybind11_cmake_dir() is None and not system_pybind11():
        missing.append("pybind11: pip install pybind11 (pip's build fetches it unless "
                       "--no-build-isolation), or apt-get install pybind11-dev python3-pybind11")
    return missing


def check_requirements() -> None:
    missing = missing_requirements(sys.argv[1:])
    if missing:
        sys.exit("gffgene cannot be built here; missing:\n" +
                 "".join(f"  - {item}\n" for item in missing) +
                 "(python/README.md, 'Building and installing', has the whole routes)")


def main() -> None:
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext

    class CMakeExtension(Extension):
        def __init__(self, name: str) -> None:
            super().__init__(name, sources=[])

    class CMakeBuild(build_ext):
        def build_extension(self, ext: Extension) -> None:
            module = Path(self.get_ext_fullpath(ext.name)).resolve()
            build = Path(self.build_temp).resolve() / "cmake"
            jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
            configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                         "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                         "-DGFFGENE_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}",
                         f"-DGFFGENE_PYTHON_PACKAGE_DIR={module.parent}"]
            cmake_dir = pybind11_cmake_dir()
            if cmake_dir is not None:
                configure.append(f"-Dpybind11_DIR={cmake_dir}")
            subprocess.run(configure, check=True)
            subprocess.run(["cmake", "--build", str(build), "--target", "_gffgene", "-j", jobs],
                           check=True)
            if not module.exists():
                raise RuntimeError(f"CMake did not write {module}")

    check_requirements()
    setup(ext_modules=[CMakeExtension("gffgene._gffgene")], cmdclass={"build_ext": CMakeBuild})


# setuptools runs this file as __main__; a test imports it for its checks.
if __name__ == "__main__":
    main()
