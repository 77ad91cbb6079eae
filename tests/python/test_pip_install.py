# SPDX-License-Identifier: MIT
"""The package as a Python user installs it.

pip builds it from a checkout into a virtual environment that sees Debian's NumPy and
pandas, and `python3 -m build` makes a wheel that a second environment installs. Each
environment is then used from a folder outside the tree, where it must import its own copy
and give the batch companion's numbers, and `pip uninstall` must take every file away.

Each test builds from a copy of the tree of its own, as a user's checkout would be, so
nothing is written into the tree under test and the two builds never share a folder. No
Python registry is asked: pip runs with --no-index and without build isolation.
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import make_folder, require_module

SYSTEM_PYTHON = "/usr/bin/python3"


@pytest.fixture(autouse=True)
def _builders():
    # What the build and the environments need from Debian, named when it is missing.
    require_module("ensurepip", "python3-venv")
    require_module("setuptools", "python3-setuptools")
    require_module("wheel", "python3-wheel")


def source_dir() -> Path:
    folder = os.environ.get("CHROMVALE_SOURCE_DIR")
    if not folder:
        pytest.fail("CHROMVALE_SOURCE_DIR names the source tree (CTest sets it)")
    return Path(folder)


def copy_of_tree(dest: Path) -> Path:
    """The tree's files, tracked or new but not ignored (so no build folder), under dest."""
    top = source_dir()
    listed = subprocess.run(["git", "-C", str(top), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in listed.decode().split("\0"):
        source = top / name
        if name and source.is_file():  # a file deleted but not yet committed is left out
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, dest / name)
    return dest


def user_env() -> dict:
    """The environment of a user's shell: nothing pointing Python at the build tree."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


def run(command, cwd: Path, check: bool = True) -> subprocess.CompletedProcess:
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=user_env(),
                          capture_output=True, text=True)
    if check and done.returncode != 0:
        pytest.fail(f"{' '.join(map(str, command))} exited with {done.returncode}:\n"
                    f"{done.stdout[-4000:]}\n{done.stderr[-4000:]}", pytrace=False)
    return done


def new_environment(folder: Path) -> Path:
    """A fresh virtual environment over Debian's Python and its packages; its python."""
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", folder], cwd=folder.parent)
    return folder / "bin" / "python"


def site_folder(python: Path) -> Path:
    code = "import sysconfig; print(sysconfig.get_path('platlib'))"
    return Path(run([python, "-c", code], cwd=python.parent).stdout.strip())


def expect_the_companions_numbers(python: Path, cli: str, outside: Path) -> Path:
    """Measures a folder of pictures with the environment's chromvale, from a folder
    outside the tree, and holds the table to chromvale-cli's CSV byte for byte; returns
    where the module was imported from."""
    make_folder(outside / "pictures", 6)
    code = ("import sys, chromvale\n"
            "print(chromvale.__file__, file=sys.stderr)\n"
            "table = chromvale.stats('pictures', recursive=True)\n"
            "sys.stdout.write(table.to_csv(index=False, float_format='%.2f'))\n")
    table = run([python, "-c", code], cwd=outside)
    companion = run([cli, "stats", "--recursive", "pictures"], cwd=outside, check=False)
    assert companion.returncode == 1, companion.stderr  # the folder holds broken files
    assert table.stdout == companion.stdout
    pictures = [p for p in (outside / "pictures").rglob("*") if p.is_file()]
    assert len(table.stdout.splitlines()) == 1 + len(pictures)
    return Path(table.stderr.strip().splitlines()[-1])


def expect_the_companions_version(python: Path, cli: str, cwd: Path) -> None:
    code = "import importlib.metadata as m; print(m.version('chromvale'))"
    installed = run([python, "-c", code], cwd=cwd).stdout.strip()
    companion = run([cli, "--version"], cwd=cwd).stdout.split()
    assert companion[:2] == ["chromvale-cli", installed]
    top = (source_dir() / "CMakeLists.txt").read_text(encoding="utf-8")
    assert re.search(rf"project\(chromvale VERSION {re.escape(installed)}\b", top)


def expect_uninstalled(python: Path, site: Path, cwd: Path) -> None:
    run([python, "-m", "pip", "uninstall", "-y", "chromvale"], cwd=cwd)
    left = sorted(p.name for p in site.iterdir() if p.name.lower().startswith("chromvale"))
    assert left == [], f"pip uninstall left {left} in {site}"
    assert run([python, "-m", "pip", "show", "chromvale"], cwd=cwd, check=False).returncode != 0
    code = ("import importlib.util, sys\n"
            "found = importlib.util.find_spec('chromvale')\n"
            "print(found.origin if found else '')\n")
    origin = run([python, "-c", code], cwd=cwd).stdout.strip()
    assert not origin.startswith(str(site)), origin


def test_venv_pip_install_imports_from_outside_and_uninstalls(tmp_path, cli):
    checkout = copy_of_tree(tmp_path / "checkout")
    python = new_environment(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
        cwd=checkout)
    # The build stays in build/, beside the CMake presets' folders.
    assert list((checkout / "python").glob("*.egg-info")) == []
    site = site_folder(python)
    outside = tmp_path / "elsewhere"
    imported = expect_the_companions_numbers(python, cli, outside)
    assert imported == site / "chromvale" / "__init__.py"
    expect_the_companions_version(python, cli, outside)
    expect_uninstalled(python, site, outside)


def expect_wheel_contents(wheel: Path) -> None:
    minor = f"3{sys.version_info.minor}"
    assert re.fullmatch(rf"chromvale-[0-9.]+-cp{minor}-cp{minor}-linux_x86_64\.whl", wheel.name)
    package = source_dir() / "python" / "chromvale"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = next(archive.read(n).decode() for n in names if n.endswith(".dist-info/METADATA"))
        worker = archive.getinfo("chromvale/chromvale-worker")
    expected = {f"chromvale/{p.name}" for p in package.iterdir()
                if p.suffix in (".py", ".pyi") or p.name == "py.typed"}
    assert expected <= names
    assert any(re.fullmatch(rf"chromvale/_core\.cpython-{minor}-[\w-]+\.so", n) for n in names)
    # The worker process beside the module, executable as the wheel keeps it.
    assert (worker.external_attr >> 16) & 0o111, oct(worker.external_attr >> 16)
    fields = [line for line in metadata.splitlines() if ": " in line]
    for line in ("Name: chromvale", "License: MIT", "Requires-Dist: numpy", "Requires-Dist: pandas",
                 "Provides-Extra: dask", "Provides-Extra: plot", "Provides-Extra: geo",
                 "Requires-Dist: matplotlib ; extra == 'plot'",
                 "Requires-Dist: geopandas ; extra == 'geo'"):
        assert line in fields, metadata


def expect_links_debians_libraries(site: Path) -> None:
    """The module links the system's libvips and GDAL rather than bundling them."""
    module = next((site / "chromvale").glob("_core.*.so"))
    linked = run(["ldd", module], cwd=site).stdout
    for library in ("libvips.so", "libgdal.so"):
        found = [line for line in linked.splitlines() if library in line]
        assert found and "=> /" in found[0] and str(site) not in found[0], linked


def test_wheel_installs_into_another_environment_and_uninstalls(tmp_path, cli):
    require_module("build", "python3-build")
    for module, package in (("dask", "python3-dask"), ("distributed", "python3-distributed"),
                            ("matplotlib", "python3-matplotlib"),
                            ("geopandas", "python3-geopandas")):
        require_module(module, package)
    checkout = copy_of_tree(tmp_path / "checkout")
    dist = tmp_path / "dist"
    run([SYSTEM_PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", dist, "."],
        cwd=checkout)
    wheels = list(dist.glob("*.whl"))
    assert len(wheels) == 1, wheels
    expect_wheel_contents(wheels[0])

    # The extras name the distributions Debian's packages carry, so pip finds them there.
    python = new_environment(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", f"{wheels[0]}[dask,plot,geo]"],
        cwd=tmp_path)
    site = site_folder(python)
    expect_links_debians_libraries(site)
    outside = tmp_path / "elsewhere"
    imported = expect_the_companions_numbers(python, cli, outside)
    assert imported == site / "chromvale" / "__init__.py"
    run([python, "-c", "import chromvale.dask, chromvale.plot, geopandas"], cwd=outside)
    expect_the_companions_version(python, cli, outside)
    expect_uninstalled(python, site, outside)
