# SPDX-License-Identifier: MIT
"""What a test does when a package, module or program it needs is missing.

Under continuous integration (CI set, as `scripts/test.sh ci` and `.ci/run` set it) it
fails and names the Debian package that scripts/setup.sh installs for it, so that a green
run never hides a part that did not run; elsewhere it may skip, with the same words.
The functions here end a stand-alone test script; pytest suites use conftest's
require_module, which fails or skips the same way.
"""
import importlib
import os
import shutil
import sys

SKIP = 77  # the status CTest's SKIP_RETURN_CODE names for the stand-alone scripts


def in_ci() -> bool:
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def missing_text(what: str, package: str) -> str:
    return (f"{what} is missing: install the Debian package {package} "
            f"(bash scripts/setup.sh installs it)")


def give_up(text: str) -> None:
    """Status 1 under CI, else the skip status."""
    print(("FAILED: " if in_ci() else "skipped: ") + text, file=sys.stderr)
    sys.exit(1 if in_ci() else SKIP)


def require_module(name: str, package: str):
    try:
        return importlib.import_module(name)
    except ImportError:
        give_up(missing_text(f"the Python module {name}", package))


def require_program(name: str, package: str) -> str:
    path = shutil.which(name)
    if path is None:
        give_up(missing_text(f"the program {name}", package))
    return path
