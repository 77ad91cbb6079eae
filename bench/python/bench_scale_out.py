#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Per-core throughput of reading and counting a 24-megapixel JPEG, and what it means for
a million of them in an hour.

Decodes one 6000 x 4000 photograph-like JPEG (quality 90) with Pillow and with libvips'
command line, counts its classes with chromvale.class_counts on one thread, and measures
the file as chromvale.stats does (libvips decoding band by band into the class counting,
one job), in one run; then the cores, and 2-core workers, needed for 1,000,000 such pictures in 3600 s.
Each step is timed in CPU seconds of the one thread doing it (best of five), which on a
shared machine is what a core of its own would take; the wall clock is shown beside it.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_scale_out.py
"""
import os
import resource
import shutil
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image

import chromvale

WIDTH, HEIGHT = 6000, 4000
REPEATS = 5
PICTURES = 1_000_000
SECONDS = 3600


def photo() -> np.ndarray:
    rng = np.random.default_rng(12345)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.stack([((x + y) // 37) % 256, y * 255 // HEIGHT, x * 255 // WIDTH], axis=-1)
    return np.clip(rgb + rng.integers(-6, 7, rgb.shape), 0, 255).astype(np.uint8)


def best(call, clock=time.thread_time):
    """(CPU seconds, wall seconds), each the least of the repeats."""
    cpu, wall = [], []
    for _ in range(REPEATS):
        start_cpu, start_wall = clock(), time.perf_counter()
        call()
        cpu.append(clock() - start_cpu)
        wall.append(time.perf_counter() - start_wall)
    return min(cpu), min(wall)


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def pillow_decode(path: str) -> None:
    # The decode alone: Pillow's own buffer, before any copy into NumPy.
    with Image.open(path) as picture:
        picture.load()


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "photo.jpg")
        Image.fromarray(photo()).save(path, quality=90)
        print(f"load: {' '.join(f'{v:.2f}' for v in os.getloadavg())} on {os.cpu_count()} cores;"
              f" {WIDTH} x {HEIGHT} JPEG of {os.path.getsize(path) / 1e6:.1f} MB, best of {REPEATS}")
        pixels = photo()
        decode, decode_wall = best(lambda: pillow_decode(path))
        count, count_wall = best(lambda: chromvale.class_counts(pixels, threads=1))
        print(f"  Pillow decode            {decode * 1e3:7.0f} ms CPU {decode_wall * 1e3:7.0f} ms wall")
        if shutil.which("vips"):
            out = os.path.join(folder, "photo.v")
            env = dict(os.environ, VIPS_CONCURRENCY="1")
            vips, vips_wall = best(
                lambda: subprocess.run(["vips", "copy", path, out], env=env, check=True), children_cpu)
            print(f"  vips copy (1 thread)     {vips * 1e3:7.0f} ms CPU {vips_wall * 1e3:7.0f} ms wall"
                  " (decode, write and process start)")
        print(f"  class_counts, 1 thread   {count * 1e3:7.0f} ms CPU {count_wall * 1e3:7.0f} ms wall")
        # The whole process's CPU time: the measuring runs on a thread of the module's own.
        # A new copy of the file each time, so that no cache of libvips' serves it, after
        # one run that starts libvips.
        copies = iter(range(REPEATS + 1))

        def measure_copy():
            copy = os.path.join(folder, f"copy{next(copies)}.jpg")
            shutil.copyfile(path, copy)
            assert chromvale.stats(copy, jobs=1)["error"].isna().iloc[0]

        measure_copy()
        stats, stats_wall = best(measure_copy, time.process_time)
        print(f"  stats, 1 job             {stats * 1e3:7.0f} ms CPU {stats_wall * 1e3:7.0f} ms wall"
              " (copy, read, decode and count)")
        print(f"Pillow decode + class_counts: {(decode + count) * 1e3:.0f} ms a picture")
        per_picture = stats
        print(f"per core, as stats measures: {1 / per_picture:.2f} pictures/s"
              f" ({per_picture * 1e3:.0f} ms each, of which counting {100 * count / per_picture:.0f} %)")
        cores = PICTURES * per_picture / SECONDS
        print(f"{PICTURES:,} pictures in {SECONDS} s: {cores:.0f} cores busy all the hour,"
              f" {int(-(-cores // 2))} two-core workers ({int(-(-cores // 16))} of 16 cores)")
        rate = PICTURES * os.path.getsize(path) / SECONDS / 1e6
        print(f"the shared storage then serves {rate:.0f} MB/s of such files")


if __name__ == "__main__":
    main()
