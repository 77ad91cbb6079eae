#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""class_counts from Python against the C++ class counting and against NumPy + OpenCV.

On one 6000 x 4000 photograph-like picture (smooth gradients with a little noise, as
bench_passes makes it), in one run, as ratios:
  - chromvale.class_counts on an RGB array and on a BGR array (both read in place, the
    kernel taking the channel order at its load), one thread, against bench_passes' class_counts/photo (the same kernel
    called from C++ on one thread);
  - the NumPy + OpenCV way (cvtColor to HSV, then inRange + countNonZero per class) against
    chromvale.class_counts, and how many pixels it puts in another class.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_class_counts.py \
        build/default/bench/views/bench_passes [--target=AVX2]

--target holds chromvale's vector kernels, in Python and in bench_passes, to one
instruction set as Highway names it, and keeps OpenCV off AVX-512 too when that set is
narrower, so that a machine with AVX-512 measures both sides as a CPU without it runs them.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

TARGET = next((a.split("=", 1)[1] for a in sys.argv[2:] if a.startswith("--target=")), "")
if TARGET and TARGET.upper() not in ("AVX3", "AVX3_DL"):
    # OpenCV reads this once, when it loads.
    os.environ.setdefault("OPENCV_CPU_DISABLE", "AVX512F,AVX512BW,AVX512CD,AVX512DQ,AVX512VL")

import cv2  # noqa: E402
import numpy as np  # noqa: E402

import chromvale  # noqa: E402
from chromvale import _core  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
REPEATS = 7


def photo() -> np.ndarray:
    """RGB; the channels of bench_passes' photo picture, which is BGR in memory."""
    rng = np.random.default_rng(12345)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    bgr = np.stack([x * 255 // WIDTH, y * 255 // HEIGHT, ((x + y) // 37) % 256], axis=-1)
    bgr = np.clip(bgr + rng.integers(-6, 7, bgr.shape), 0, 255).astype(np.uint8)
    return np.ascontiguousarray(bgr[..., ::-1])


def best(call):
    """(CPU seconds of this thread, wall seconds), each the least of the repeats. On one
    thread the kernels run on the calling thread, so its CPU time is their whole cost."""
    cpu, wall = [], []
    for _ in range(REPEATS):
        start_cpu, start_wall = time.thread_time(), time.perf_counter()
        call()
        cpu.append(time.thread_time() - start_cpu)
        wall.append(time.perf_counter() - start_wall)
    return min(cpu), min(wall)


def cpp_class_counts(bench_passes: str) -> float:
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench_passes, *([f"--target={TARGET}"] if TARGET else []),
             "--benchmark_filter=^class_counts/photo/real_time$",
             f"--benchmark_repetitions={REPEATS}", f"--benchmark_out={out.name}",
             "--benchmark_out_format=json"],
            capture_output=True, text=True, check=True)
        report = json.load(out)
    runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
    # milliseconds to seconds
    return min(b["cpu_time"] for b in runs) / 1e3, min(b["real_time"] for b in runs) / 1e3


# The hue classes as OpenCV's 8-bit hue (degrees / 2) ranges, and the thresholds as
# fractions of 255: the way one would write the class rules with cvtColor and inRange.
def opencv_masks(bgr: np.ndarray):
    hsv = cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV)
    s_min, v_min = round(0.26 * 255), 41
    masks = {"red": cv2.inRange(hsv, (0, s_min, v_min), (8, 255, 255))
             | cv2.inRange(hsv, (171, s_min, v_min), (179, 255, 255))}
    for k, name in enumerate(chromvale.CLASSES[1:10], start=2):
        lo = 9 + 18 * (k - 2)
        masks[name] = cv2.inRange(hsv, (lo, s_min, v_min), (lo + 17, 255, 255))
    masks["white"] = cv2.inRange(hsv, (0, 0, 151), (179, round(0.24 * 255), 255))
    return masks


def opencv_counts(bgr: np.ndarray):
    return {name: cv2.countNonZero(mask) for name, mask in opencv_masks(bgr).items()}


def labels(masks) -> np.ndarray:
    out = np.zeros(next(iter(masks.values())).shape, np.uint8)
    for k, name in enumerate(chromvale.CLASSES, start=1):
        out[masks[name] != 0] = k
    return out


def main() -> None:
    bench_passes = sys.argv[1]
    rgb = photo()
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    cv2.setNumThreads(1)
    kernels = _core._hold_vector_target(TARGET)
    print(f"vector kernels: {kernels}; OpenCV without: {os.environ.get('OPENCV_CPU_DISABLE', '-')}")
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}",
          f"on {os.cpu_count()} cores; {WIDTH} x {HEIGHT}, best of {REPEATS}")
    cpp = cpp_class_counts(bench_passes)
    py_rgb = best(lambda: chromvale.class_counts(rgb, threads=1))
    py_bgr = best(lambda: chromvale.class_counts(bgr, order="bgr", threads=1))
    py_rgb_all = best(lambda: chromvale.class_counts(rgb))
    ocv = best(lambda: opencv_counts(bgr))
    cpp_again = cpp_class_counts(bench_passes)
    cpp = tuple(min(a, b) for a, b in zip(cpp, cpp_again))
    rows = [
        ("C++ class_counts/photo, 1 thread", cpp),
        ("class_counts, RGB array, 1 thread", py_rgb),
        ("class_counts, BGR array, 1 thread", py_bgr),
        ("NumPy + OpenCV, 1 thread", ocv),
    ]
    print(f"  {'':38s} {'CPU':>8s}    {'wall':>8s}")
    for name, (cpu, wall) in rows:
        print(f"  {name:38s} {cpu * 1e3:8.1f} ms {wall * 1e3:8.1f} ms")
    print(f"  {'class_counts, RGB array, all cores':38s} {'':8s}    {py_rgb_all[1] * 1e3:8.1f} ms")
    for label, index in (("CPU", 0), ("wall", 1)):
        print(f"{label:4s} RGB from Python / C++:  {py_rgb[index] / cpp[index]:.3f}x;"
              f" BGR from Python / C++: {py_bgr[index] / cpp[index]:.3f}x;"
              f" NumPy + OpenCV / class_counts (RGB): {ocv[index] / py_rgb[index]:.1f}x")
    exact = labels({name: chromvale.render(rgb, name.replace("_", "-")) for name in chromvale.CLASSES})
    approximate = labels(opencv_masks(bgr))
    differ = int(np.count_nonzero(exact != approximate))
    print(f"pixels OpenCV puts in another class: {differ} of {WIDTH * HEIGHT}"
          f" ({100 * differ / (WIDTH * HEIGHT):.2f} %)")
    counts = chromvale.class_counts(rgb)
    ocv_counts = opencv_counts(bgr)
    for name in chromvale.CLASSES:
        print(f"  {name:13s} exact {counts[name]:9d}  OpenCV {ocv_counts[name]:9d}")


if __name__ == "__main__":
    main()
