# SPDX-License-Identifier: MIT
"""Pictures of the numbers: class shares as stacked bars, hue histograms on a colour wheel.

Matplotlib is imported only when a plot is drawn. Each hue class is drawn in the fully
saturated colour at the middle of its hue band, white as light grey and pixels of no
class as dark grey, so a bar reads at a glance as the picture's colours.
"""
from __future__ import annotations

import colorsys
import os
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np

from chromvale import CLASSES, _core

__all__ = ["CLASS_COLOURS", "hue_histogram", "shares"]

_BAND_WIDTH = _core.BAND_WIDTH  # class k (1..10) is centred on hue _BAND_WIDTH * (k - 1)


def _hue_colour(degrees: float) -> Tuple[float, float, float]:
    return colorsys.hsv_to_rgb((degrees % 360) / 360, 1.0, 1.0)


#: The colour (r, g, b in 0..1) each class is drawn in, by the stats table's class names.
CLASS_COLOURS: Dict[str, Tuple[float, float, float]] = {
    name: _hue_colour(_BAND_WIDTH * k) for k, name in enumerate(CLASSES[:10])
}
CLASS_COLOURS["white"] = (0.85, 0.85, 0.85)
CLASS_COLOURS["none"] = (0.25, 0.25, 0.25)


def _pyplot():
    import matplotlib.pyplot as plt

    return plt


def shares(table: Any, *, ax: Optional[Any] = None, labels: str = "file"):
    """Draws each picture's class shares as one stacked horizontal bar (first row on top)
    and returns the figure.

    ``table`` is a data frame from ``chromvale.stats`` or ``chromvale.dask.stats(...)
    .compute()``; a failed picture gets an empty bar labelled with its error.
    """
    plt = _pyplot()
    names = list(CLASSES) + ["none"]
    rows = len(table)
    if ax is None:
        fig, ax = plt.subplots(figsize=(9, 1.2 + 0.35 * max(rows, 1)), layout="constrained")
    else:
        fig = ax.figure
    positions = np.arange(rows)
    left = np.zeros(rows)
    for name in names:
        values = table[f"{name}_share"].astype("float64").fillna(0.0).to_numpy()
        ax.barh(positions, values, left=left, color=CLASS_COLOURS[name], label=name,
                edgecolor="none", height=0.8)
        left += values
    ax.set_yticks(positions, _short_names(table[labels]))
    for position, error in zip(positions, table["error"].fillna("")):
        if error:
            ax.text(1, position, error, va="center", fontsize="small", color="0.3")
    ax.invert_yaxis()
    ax.set_xlim(0, 100)
    ax.set_xlabel("share of the picture's pixels (%)")
    ax.legend(ncols=6 if rows > 3 else 4, loc="lower center", bbox_to_anchor=(0.5, 1.0), frameon=False,
              fontsize="small")
    return fig


def _short_names(files: Any) -> list:
    """The files relative to the folder they all lie in, so that long paths leave room for
    the bars."""
    names = [str(f) for f in files]
    if len(names) < 2:
        return [os.path.basename(n) or n for n in names]
    try:
        common = os.path.commonpath(names)
    except ValueError:  # absolute and relative paths mixed
        return names
    if common in names:  # one file is the whole common path: a folder and a file in it
        common = os.path.dirname(common)
    return [os.path.relpath(n, common) if common else n for n in names]


def _histogram_values(hist: Any) -> np.ndarray:
    if hasattr(hist, "index") and "hue_0" in getattr(hist, "index", ()):
        hist = [hist[f"hue_{h}"] for h in range(360)]
    values = np.asarray(hist, dtype="float64")
    if values.shape != (360,):
        raise ValueError(f"expected the 360 bins of a hue histogram, got shape {values.shape}")
    return np.nan_to_num(values)


def hue_histogram(hist: Sequence[int], *, ax: Optional[Any] = None, title: Optional[str] = None):
    """Draws the 360 bins of a hue histogram around a colour wheel (0° red at the top,
    hues rising clockwise), each bin in its own hue, and returns the figure.

    ``hist`` is the array from ``chromvale.hue_histogram`` or one row of a stats table
    made with ``histogram=True``.
    """
    plt = _pyplot()
    values = _histogram_values(hist)
    if ax is None:
        fig = plt.figure(figsize=(6, 6), layout="constrained")
        ax = fig.add_subplot(projection="polar")
    else:
        fig = ax.figure
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    angles = np.deg2rad(np.arange(360) + 0.5)
    peak = values.max() if values.max() > 0 else 1.0
    ax.bar(angles, values / peak, width=np.deg2rad(1.0), bottom=0.25,
           color=[_hue_colour(h + 0.5) for h in range(360)], edgecolor="none")
    ring = np.linspace(0, 2 * np.pi, 361)
    ax.bar(ring[:-1], 0.08, width=2 * np.pi / 360, bottom=0.12,
           color=[_hue_colour(h) for h in range(360)], edgecolor="none")
    ax.set_ylim(0, 1.3)
    ax.set_yticks([])
    ax.set_xticks(np.deg2rad(np.arange(0, 360, 30)), [f"{d}°" for d in range(0, 360, 30)])
    if title:
        ax.set_title(title)
    return fig
