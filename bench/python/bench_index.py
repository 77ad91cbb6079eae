#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The index evaluator and statistics against NumPy, as ratios measured in one run.

Over bands of 16-bit samples (a multispectral camera's, 2048 x 2048 = 4.2 Mpx by
default), each pair run in turn, the least of the repeats, on one thread:
  - NDVI and EVI from float64 bands: chromvale.index against the same NumPy expression
    ((N - R) / (N + R), ...), as values per second and NumPy's time over chromvale's;
  - the same from the uint16 bands, each side converting them to float64 first;
  - the statistics of the NDVI values (count, mean, std, min, max and seven quantiles):
    chromvale's exact method against np.mean, np.std, np.min, np.max and np.quantile on
    the finite values.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_index.py \\
        [--pixels=N] [--target=AVX2]

--target holds chromvale's vector kernels to one instruction set, as Highway names it.
"""
import sys
import time

import numpy as np

import chromvale
from chromvale import _core

ARGS = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
PIXELS = int(ARGS.get("pixels", 2048 * 2048))
REPEATS = 7


def bands():
    rng = np.random.default_rng(1)
    soil = rng.integers(800, 3000, (4, PIXELS), dtype=np.uint16)
    leaf = np.stack([rng.integers(200, 900, PIXELS), rng.integers(600, 1800, PIXELS),
                     rng.integers(300, 1200, PIXELS), rng.integers(3000, 9000, PIXELS)])
    cover = rng.random(PIXELS) < 0.6
    out = np.where(cover, leaf, soil).astype(np.uint16)
    return dict(zip(("B", "G", "R", "N"), out))


def least_in_turn(first, second):
    """The least CPU seconds of this thread of each of two calls, run in turn."""
    times = ([], [])
    for _ in range(REPEATS):
        for i, call in enumerate((first, second)):
            start = time.thread_time()
            call()
            times[i].append(time.thread_time() - start)
    return min(times[0]), min(times[1])


def report(what, ours, numpy):
    print(f"{what:34s} chromvale {ours * 1e3:7.2f} ms ({PIXELS / ours / 1e6:7.1f} M values/s)"
          f"   NumPy {numpy * 1e3:7.2f} ms   NumPy / chromvale {numpy / ours:5.2f}")


def main():
    if "target" in ARGS:
        print("vector target", _core._hold_vector_target(ARGS["target"]))
    u16 = bands()
    f64 = {name: values.astype(np.float64) for name, values in u16.items()}
    N, R, B = f64["N"], f64["R"], f64["B"]
    print(f"{PIXELS} pixels of uint16 bands, {REPEATS} runs of each in turn, least CPU time")
    with np.errstate(all="ignore"):
        report("NDVI from float64", *least_in_turn(
            lambda: chromvale.index(f64, "NDVI"), lambda: (N - R) / (N + R)))
        report("EVI from float64", *least_in_turn(
            lambda: chromvale.index(f64, "EVI"),
            lambda: 2.5 * (N - R) / (N + 6 * R - 7.5 * B + 1)))

        def numpy_from_u16():
            n = u16["N"].astype(np.float64)
            r = u16["R"].astype(np.float64)
            return (n - r) / (n + r)
        report("NDVI from uint16", *least_in_turn(
            lambda: chromvale.index(u16, "NDVI"), numpy_from_u16))

        ndvi = chromvale.index(f64, "NDVI")
        quantiles = list(_core.INDEX_QUANTILES)

        def numpy_statistics():
            finite = ndvi[np.isfinite(ndvi)]
            return (finite.size, np.mean(finite), np.std(finite), np.min(finite),
                    np.max(finite), np.quantile(finite, quantiles))
        report("statistics of NDVI (exact)", *least_in_turn(
            lambda: _core._index_summary(ndvi, 2**62), numpy_statistics))
        bounded, _ = least_in_turn(lambda: _core._index_summary(ndvi, 0), lambda: None)
        print(f"{'statistics of NDVI (bounded)':34s} chromvale {bounded * 1e3:7.2f} ms "
              f"({PIXELS / bounded / 1e6:7.1f} M values/s)")


if __name__ == "__main__":
    main()
