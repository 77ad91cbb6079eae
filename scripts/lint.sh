#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tree's habits, checked: every C++ file as .clang-format lays it out, and the checks
# of .clang-tidy over every source file of a configured build (default: build/ci, which
# `scripts/test.sh ci` makes). Exits non-zero on the first kind of finding.
#   scripts/lint.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

mapfile -t sources < <(git ls-files '*.cpp' '*.h' ':!:fuzz/corpus/*')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

if [[ ! -f $build/compile_commands.json ]]; then
  echo "no $build/compile_commands.json: configure a build first (scripts/test.sh ci)" >&2
  exit 1
fi
# The project's own translation units; generated files (Qt's moc) live under the build.
folders='app|batch|bmp|card|cli|colour|geo|pictures|pixels|python|regions|series|views|tests|bench|fuzz'
echo "clang-tidy: the checks of .clang-tidy over $build"
run-clang-tidy -p "$build" -quiet -j "$(nproc)" "^$PWD/($folders)/" > "$build/clang-tidy.log" 2>&1 ||
  { cat "$build/clang-tidy.log"; exit 1; }
if grep -E '(warning|error):' "$build/clang-tidy.log"; then exit 1; fi
echo "lint: no findings"
