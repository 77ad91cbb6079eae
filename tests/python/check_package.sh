#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks of the Python package as the build lays it out:
#   check_package.sh PYTHON PACKAGE_DIR MYPY_CONFIG STUBTEST_ALLOWLIST
set -euo pipefail
python=$1
package=$2
config=$3
allowlist=$4
cd "$(dirname "$package")"
"$python" -m pyflakes "$package"
"$python" -m mypy --config-file "$config" --no-incremental --cache-dir=/dev/null "$package"
"$python" -m mypy.stubtest --mypy-config-file "$config" --allowlist "$allowlist" chromvale._core
echo "pyflakes, mypy and stubtest: no findings"
