# SPDX-License-Identifier: MIT
"""The script a user would otherwise write for class shares of a folder of pictures:
OpenCV's imread, cvtColor(BGR2HSV) and one inRange + countNonZero per class, per file,
on a pool of worker processes. Its numbers differ from Chromvale's (OpenCV's HSV is not the
window's measure); it is here for its speed only.

    opencv_stats.py WORKERS FILE...
"""
import sys
from multiprocessing import Pool

import cv2
import numpy as np

# Ten hue bands of 36 degrees (OpenCV's hue is degrees / 2) and white, as bounds on H, S, V.
CLASSES = [((h, 66, 41), (h + 17, 255, 255)) for h in range(0, 180, 18)] + [
    ((0, 0, 200), (179, 61, 255))]


def shares(path):
    picture = cv2.imread(path, cv2.IMREAD_COLOR)
    hsv = cv2.cvtColor(picture, cv2.COLOR_BGR2HSV)
    counts = [cv2.countNonZero(cv2.inRange(hsv, np.array(lo), np.array(hi)))
              for lo, hi in CLASSES]
    return path, picture.shape[1], picture.shape[0], counts


if __name__ == "__main__":
    cv2.setNumThreads(1)  # the pool gives the parallelism, one file per process
    with Pool(int(sys.argv[1])) as pool:
        for path, w, h, counts in pool.imap(shares, sys.argv[2:]):
            print(path, w, h, *counts, sep=",")
