#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the days tables' libFuzzer target (preset "fuzz": clang, ASan, UBSan) and fuzzes
# the reader, the season and the transition dates for a bounded time from the seed files
# in fuzz/series_seeds, with the tables' words as a dictionary. Exits non-zero on any
# crash, leak, timeout or out-of-memory; the input that caused it is left in
# build/fuzz/series-run/artifacts/.
#   scripts/fuzz_series.sh [seconds]     default 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz --target series_fuzzer

run=build/fuzz/series-run
rm -rf "$run/artifacts"
mkdir -p "$run/corpus" "$run/artifacts"

# The corpus folder is kept between runs on one machine, so longer runs build on earlier
# ones; the seeds are only read. Tables of a few kilobytes keep each run of the season's
# O(n^2) span search short.
build/fuzz/fuzz/series_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=8192 \
  -dict=fuzz/series.dict -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" fuzz/series_seeds

if compgen -G "$run/artifacts/*" > /dev/null; then
  echo "fuzzing left findings in $run/artifacts" >&2
  exit 1
fi
echo "fuzzing the days tables: no findings in $seconds s"
