#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks of the Python package as the build lays it out:
#   check_package.sh PYTHON PACKAGE_DIR MYPY_CONFIG
set -euo pipefail
python=$1
package=$2
config=$3
cd "$(dirname "$package")"
"$python" -m pyflakes "$package"
"$python" -m mypy --config-file "$config" --no-incremental --cache-dir=/dev/null "$package"
"$python" -m mypy.stubtest --mypy-config-file "$config" chromvale._core
echo "pyflakes, mypy and stubtest: no findings"
