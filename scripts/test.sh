#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test suite.
#   scripts/test.sh          optimised build (preset "default")
#   scripts/test.sh ci       the same with warnings as errors, and as continuous integration
#                            runs it: a test that lacks a package fails instead of skipping
#   scripts/test.sh asan     under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
if [[ $preset == ci ]]; then export CI=${CI:-true}; fi

bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
