# SPDX-License-Identifier: MIT
"""cmake --install puts the package where Debian's python3 looks for that prefix."""
import os
import site
import subprocess
import sys

import pytest


@pytest.mark.parametrize("prefix", ["/usr/local", "/usr"])
def test_installed_package_imports_from_the_prefixes_site_folder(tmp_path, prefix):
    build = os.environ.get("CHROMVALE_BUILD_DIR")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    if not build:
        pytest.fail("CHROMVALE_BUILD_DIR names the build folder (CTest sets it)")
    root = tmp_path / "root"
    subprocess.run([cmake, "--install", build, "--component", "python", "--prefix", prefix],
                   env=dict(os.environ, DESTDIR=str(root)), check=True, capture_output=True)
    found = [p for p in site.getsitepackages([prefix])
             if (root / p.lstrip("/") / "chromvale" / "__init__.py").exists()]
    assert found, f"no site folder of {prefix} holds the package"
    # Imported from there alone, as the installed package would be.
    folder = root / found[0].lstrip("/")
    code = "import chromvale, chromvale.dask, chromvale.plot; print(chromvale.__file__)"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(folder)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          check=True, cwd=tmp_path)
    assert done.stdout.strip().startswith(str(folder))
    assert (folder / "chromvale" / "py.typed").exists()
    assert (folder / "chromvale" / "_core.pyi").exists()
