#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two builds of one Google Benchmark program, run in turn, with the ratio of each benchmark.

    /usr/bin/python3 bench/compare_benchmarks.py OLD_PROGRAM NEW_PROGRAM [ROUNDS] [-- ARGS...]

Runs the two programs alternately (old first in even rounds, new first in odd ones) ROUNDS
times (default 3) with the same ARGS, and prints each benchmark's median real time for
both and new/old, then the geometric mean of the ratios. Alternating in one run is what
makes the ratio mean something on a shared, noisy machine; a single time does not.
"""
import collections
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile


def run(program, args, out):
    subprocess.run([program, f"--benchmark_out={out}", "--benchmark_out_format=json", *args],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [b for b in json.load(f)["benchmarks"] if b.get("run_type") != "aggregate"]


def main():
    argv = sys.argv[1:]
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    positional = argv[:argv.index("--")] if "--" in argv else argv
    old, new = positional[0], positional[1]
    rounds = int(positional[2]) if len(positional) > 2 else 3
    times = {"old": collections.defaultdict(list), "new": collections.defaultdict(list)}
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "run.json")
        for r in range(rounds):
            order = (("old", old), ("new", new)) if r % 2 == 0 else (("new", new), ("old", old))
            for side, program in order:
                for b in run(program, args, out):
                    times[side][b["name"]].append(b["real_time"])
    ratios = []
    for name, olds in times["old"].items():
        if name not in times["new"]:
            continue
        o, n = statistics.median(olds), statistics.median(times["new"][name])
        ratios.append(n / o)
        print(f"{name:55s} old {o:10.3f} new {n:10.3f} new/old {n / o:6.3f}")
    if ratios:
        mean = math.exp(sum(map(math.log, ratios)) / len(ratios))
        print(f"geometric mean of new/old over {len(ratios)} benchmarks: {mean:.3f}")


if __name__ == "__main__":
    main()
