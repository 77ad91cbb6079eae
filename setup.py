# SPDX-License-Identifier: MIT
"""What setuptools needs beyond pyproject.toml to build the package chromvale.

The version is read from the top CMakeLists.txt, where project() keeps it for the window,
the companion and the Debian packages alike. The compiled module chromvale._core is built
by the project's own CMake build, configured for the Python module alone (no window,
companion, tests or benchmarks) and asked for the module's target only, so that pip
compiles the libraries the module links and nothing else. The compiler launcher the
project sets (ccache, where it is installed) serves these builds as it serves every other.

CMAKE_ARGS adds arguments to the configure step (-DCMAKE_BUILD_TYPE=RelWithDebInfo, say),
and CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs, as CMake itself reads it.
"""
from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = Path(__file__).resolve().parent
# setuptools' own build folders, kept under build/ with the CMake presets' folders, so that
# building from a checkout leaves nothing beside the sources.
BUILD_BASE = TOP / "build" / "pip"


def version() -> str:
    text = (TOP / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*chromvale\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text,
                      re.MULTILINE)
    if found is None:
        raise RuntimeError("the top CMakeLists.txt names no project(chromvale VERSION ...)")
    return found.group(1)


class CMakeExtension(Extension):
    """A module that a target of the CMake build makes."""

    def __init__(self, name: str, target: str, built_in: str) -> None:
        super().__init__(name, sources=[])
        self.target = target
        self.built_in = built_in  # the folder, relative to the CMake build, it is made in


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        assert isinstance(ext, CMakeExtension)
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("chromvale: CMake is needed to build the module (Debian's cmake; "
                     "scripts/setup.sh installs it with the compiler and libraries)")
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            cmake, "-S", str(TOP), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCHROMVALE_BUILD_PYTHON=ON",
            "-DCHROMVALE_BUILD_APP=OFF",
            "-DCHROMVALE_BUILD_CLI=OFF",
            "-DCHROMVALE_BUILD_TESTS=OFF",
            "-DCHROMVALE_BUILD_BENCH=OFF",
            "-DCHROMVALE_BUILD_FUZZ=OFF",
        ]
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build), "--target", ext.target, "--parallel"],
                       check=True)

        # The module's file name carries this Python's ABI tag, as pybind11 names it.
        name = ext.name.rpartition(".")[2] + sysconfig.get_config_var("EXT_SUFFIX")
        built = build / ext.built_in / name
        if not built.is_file():
            sys.exit(f"chromvale: the build made no {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        # The worker process the module's batches measure in, made with the module and kept
        # beside it, executable.
        worker = build / ext.built_in / "chromvale-worker"
        if not worker.is_file():
            sys.exit(f"chromvale: the build made no {worker}")
        shutil.copy2(worker, target.parent / worker.name)


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    ext_modules=[CMakeExtension("chromvale._core", "chromvale_python_core", "python/chromvale")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
)
