#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the BMP decoder's libFuzzer target (preset "fuzz": clang, ASan, UBSan), writes its
# seed files and fuzzes for a bounded time. Exits non-zero on any crash, leak, timeout or
# out-of-memory; the input that caused it is left in build/fuzz/bmp-run/artifacts/.
#   scripts/fuzz.sh [seconds]     default 60
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz --target bmp_fuzzer bmp_seeds

run=build/fuzz/bmp-run
rm -rf "$run/seeds" "$run/artifacts"
mkdir -p "$run/seeds" "$run/corpus" "$run/artifacts"
build/fuzz/fuzz/bmp_seeds "$run/seeds"

# The corpus folder is kept between runs on one machine, so longer runs build on earlier ones;
# fuzz/corpus holds the minimised inputs of long runs that reach code the seeds do not, and
# is only read.
build/fuzz/fuzz/bmp_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" "$run/seeds" fuzz/corpus

if compgen -G "$run/artifacts/*" > /dev/null; then
  echo "fuzzing left findings in $run/artifacts" >&2
  exit 1
fi
echo "fuzzing: no findings in $seconds s"
