#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""chromvale.dask.stats over 64 pictures on a LocalCluster of two worker processes
against one, in one run, as a ratio of wall-clock times (best of three each, after a
warm-up run that fills the page cache and starts the workers' imports). Two folders:
BMPs of 2000 x 1500, which cost a few milliseconds each, so that Dask's own cost per task
shows; and JPEGs of 3000 x 2000 at quality 90, photographs as people hold them, whose
decoding is most of the work.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_dask.py
"""
import os
import tempfile
import time

import distributed
import numpy as np

import chromvale.dask

PICTURES = 64
WIDTH, HEIGHT = 2000, 1500
REPEATS = 3


def write_jpegs(folder: str) -> None:
    from PIL import Image

    y, x = np.mgrid[0:2000, 0:3000]
    for i in range(PICTURES):
        rgb = np.stack([(x // 7 + 5 * i) % 256, (y // 5) % 256, ((x + y) // 11 + 9 * i) % 256], -1)
        Image.fromarray(rgb.astype(np.uint8)).save(os.path.join(folder, f"p{i:02d}.jpg"), quality=90)


def write_pictures(folder: str) -> None:
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    row_bytes = (WIDTH * 3 + 3) & ~3
    header = (b"BM" + (54 + row_bytes * HEIGHT).to_bytes(4, "little") + bytes(4)
              + (54).to_bytes(4, "little") + (40).to_bytes(4, "little")
              + WIDTH.to_bytes(4, "little") + HEIGHT.to_bytes(4, "little")
              + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24))
    for i in range(PICTURES):
        bgr = np.stack([(x + 7 * i) % 256, y * 255 // HEIGHT, (x + y + 31 * i) // 9 % 256], -1)
        bgr = np.clip(bgr + rng.integers(-6, 7, bgr.shape), 0, 255).astype(np.uint8)
        with open(os.path.join(folder, f"p{i:02d}.bmp"), "wb") as f:
            f.write(header + bgr.reshape(HEIGHT, WIDTH * 3).tobytes())  # width * 3 is a multiple of 4


def timed(folder: str, workers: int) -> float:
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        # A new frame each time: its tasks have keys of their own, so no result is reused.
        client.compute(chromvale.dask.stats(folder, partition_size=4)).result()  # warm-up
        times = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            table = client.compute(chromvale.dask.stats(folder, partition_size=4)).result()
            times.append(time.perf_counter() - start)
        assert len(table) == PICTURES and table["error"].isna().all()
    return min(times)


def main() -> None:
    print(f"load: {' '.join(f'{v:.2f}' for v in os.getloadavg())} on {os.cpu_count()} cores")
    for name, write in [(f"BMP pictures of {WIDTH} x {HEIGHT}", write_pictures),
                        ("JPEG pictures of 3000 x 2000", write_jpegs)]:
        with tempfile.TemporaryDirectory() as folder:
            write(folder)
            one = timed(folder, 1)
            two = timed(folder, 2)
            print(f"{PICTURES} {name}: 1 worker {one:5.2f} s, 2 workers {two:5.2f} s:"
                  f" {one / two:.2f}x faster")
    print(f"load: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
