#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of `chromvale-cli report` against `chromvale-cli stats` over the same folder of 64
# JPEGs of 6000 x 4000 (quality 90, made by bench/pictures/make_bench_files.sh), on all
# cores, with the page cache hot. The two run in turn, ROUNDS times each after one
# warm-up; prints each run's wall and processor (user + system) seconds, then the median
# of each and the ratio report / stats of the medians. A report writes a fresh folder
# each time, removed between runs and at the end.
#   bench/cli/bench_report.sh [CLI] [DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-build/default/cli/chromvale-cli}
dir=${2:-/tmp/chromvale-bench}
rounds=${3:-5}
[[ -x $cli ]] || { echo "no $cli: build it first (cmake --build --preset default --target chromvale-cli)" >&2; exit 2; }

bash "$here/../pictures/make_bench_files.sh" "$dir" jpegs > /dev/null
out=$(mktemp -d /tmp/chromvale-bench-report.XXXXXX)
trap 'rm -rf "$out"' EXIT

# One timed run: prints "WALL CPU" in seconds.
timed() {
  local log="$out/time.log"
  /usr/bin/time -f '%e %U %S' -o "$log" "$@" > /dev/null 2>> "$out/messages.log" || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$log"
}
run_stats() { timed "$cli" stats "$dir/jpegs"; }
run_report() {
  rm -rf "$out/report"
  timed "$cli" report "$dir/jpegs" --out "$out/report"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run_stats > /dev/null
run_report > /dev/null
stats_wall=() stats_cpu=() report_wall=() report_cpu=()
for ((i = 1; i <= rounds; i++)); do
  read -r w c < <(run_stats)
  stats_wall+=("$w") stats_cpu+=("$c")
  read -r rw rc < <(run_report)
  report_wall+=("$rw") report_cpu+=("$rc")
  printf 'round %d: stats %s s wall %s s cpu, report %s s wall %s s cpu\n' "$i" "$w" "$c" "$rw" "$rc"
done
sw=$(printf '%s\n' "${stats_wall[@]}" | median)
sc=$(printf '%s\n' "${stats_cpu[@]}" | median)
rw=$(printf '%s\n' "${report_wall[@]}" | median)
rc=$(printf '%s\n' "${report_cpu[@]}" | median)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median wall: stats $sw s, report $rw s; ratio report/stats $(awk -v a="$rw" -v b="$sw" 'BEGIN { printf "%.3f", a / b }')"
echo "median cpu:  stats $sc s, report $rc s; ratio report/stats $(awk -v a="$rc" -v b="$sc" 'BEGIN { printf "%.3f", a / b }')"
