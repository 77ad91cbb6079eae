#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the index expressions' libFuzzer target (preset "fuzz": clang, ASan, UBSan) and
# fuzzes it for a bounded time from the seed files in fuzz/index_expressions_seeds, with
# the language's tokens as a dictionary. Exits non-zero on any crash, leak, timeout or
# out-of-memory; the input that caused it is left in
# build/fuzz/index-expressions-run/artifacts/.
#   scripts/fuzz_index_expressions.sh [seconds]     default 20
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz --target index_expressions_fuzzer

run=build/fuzz/index-expressions-run
rm -rf "$run/artifacts"
mkdir -p "$run/corpus" "$run/artifacts"

# The corpus folder is kept between runs on one machine, so longer runs build on earlier
# ones; the seeds are only read.
build/fuzz/fuzz/index_expressions_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -dict=fuzz/index_expressions.dict -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" fuzz/index_expressions_seeds

if compgen -G "$run/artifacts/*" > /dev/null; then
  echo "fuzzing left findings in $run/artifacts" >&2
  exit 1
fi
echo "fuzzing the index expressions: no findings in $seconds s"
