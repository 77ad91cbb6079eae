#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Two builds of Chromvale against each other, in one run, as ratios of wall-clock times
(NEW / OLD, the median of the pairs, each pair run back to back, the order alternating),
for what a batch costs as a whole: chromvale-cli stats over folders of pictures, and the
README's Dask example (chromvale.dask.stats(...).compute() on a LocalCluster of two worker
processes) in a fresh interpreter for each run.

    bench_builds.py OLD_BUILD NEW_BUILD [--rounds N] [--folder DIR ...] [--dask DIR]

OLD_BUILD and NEW_BUILD are build folders (build/default, say), each with cli/ and
python/. Without --folder, the 64 JPEGs of bench/pictures/make_bench_files.sh
(/tmp/chromvale-bench/jpegs) and 3,000 JPEGs of 64 x 64 made here.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

DASK_EXAMPLE = """
import sys
from distributed import Client, LocalCluster
import chromvale.dask
with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                  dashboard_address=None) as cluster, Client(cluster):
    table = chromvale.dask.stats(sys.argv[1], recursive=True).compute()
assert len(table) > 0
"""


def small_pictures(folder: str, count: int = 3000) -> None:
    import numpy as np
    from PIL import Image

    rng = np.random.default_rng(1)
    for i in range(count):
        picture = rng.integers(0, 256, (64, 64, 3), dtype=np.uint8)
        Image.fromarray(picture).save(os.path.join(folder, f"s{i:04d}.jpg"), quality=90)


def timed(command, env=None) -> float:
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                   check=False)
    return time.perf_counter() - start


def compare(name, old, new, rounds) -> None:
    old(), new()  # warm-up: the page cache, the interpreters' imports
    ratios = []
    for r in range(rounds):
        if r % 2 == 0:
            a, b = old(), new()
        else:
            b, a = new(), old()
        ratios.append(b / a)
    print(f"{name}: NEW/OLD wall {statistics.median(ratios):.3f} "
          f"(min {min(ratios):.3f}, max {max(ratios):.3f}, {rounds} pairs)", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder", action="append", default=[])
    parser.add_argument("--dask", default="")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        folders = args.folder
        if not folders:
            small = os.path.join(scratch, "small")
            os.mkdir(small)
            small_pictures(small)
            folders = ["/tmp/chromvale-bench/jpegs", small]
        for folder in folders:
            if not os.path.isdir(folder):
                print(f"{folder}: not there (bench/pictures/make_bench_files.sh makes it)")
                continue
            run = {b: [os.path.join(b, "cli", "chromvale-cli"), "stats", folder]
                   for b in (args.old, args.new)}
            compare(f"stats {folder}", lambda: timed(run[args.old]), lambda: timed(run[args.new]),
                    args.rounds)
        dask_folder = args.dask or folders[0]
        env = {b: dict(os.environ, PYTHONPATH=os.path.join(b, "python"))
               for b in (args.old, args.new)}
        command = [sys.executable, "-c", DASK_EXAMPLE, dask_folder]
        compare(f"dask example {dask_folder}", lambda: timed(command, env[args.old]),
                lambda: timed(command, env[args.new]), args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
