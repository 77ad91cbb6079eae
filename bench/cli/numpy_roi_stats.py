#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What `chromvale-cli stats --indices --mask MASK` gives per picture, as a NumPy + Pillow
script would compute it, one picture after another: for the ROI's pixels, each channel's
mean, standard deviation and 5 .. 95 % quantiles, the channels' correlations, gcc and rcc.
The baseline of bench_indices.py.

    numpy_roi_stats.py MASK PICTURE...
"""
import sys

import numpy as np
from PIL import Image

QUANTILES = [0.05, 0.10, 0.25, 0.50, 0.75, 0.90, 0.95]


def main():
    mask = np.asarray(Image.open(sys.argv[1]).convert("L")) != 0
    for path in sys.argv[2:]:
        pixels = np.asarray(Image.open(path).convert("RGB"))[mask].astype(np.float64)
        r, g, b = pixels[:, 0], pixels[:, 1], pixels[:, 2]
        row = [path]
        for channel in (r, g, b):
            row += [channel.mean(), channel.std(), *np.quantile(channel, QUANTILES)]
        correlations = np.corrcoef(pixels.T)
        row += [correlations[0, 1], correlations[1, 2], correlations[2, 0]]
        total = r.mean() + g.mean() + b.mean()
        row += [g.mean() / total, r.mean() / total]
        print(",".join(str(v) for v in row))


if __name__ == "__main__":
    main()
