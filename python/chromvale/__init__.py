# SPDX-License-Identifier: MIT
"""Chromvale's exact colour measures for NumPy arrays and folders of pictures.

The functions call the same C++ kernels as the Chromvale window and ``chromvale-cli``, so
a count here is the count the window's view selects and a table is the batch tool's CSV,
value for value. Pictures are ``(H, W, 3)`` or ``(H, W, 4)`` ``uint8`` arrays of any
strides, RGB by default (``order="bgr"`` for OpenCV's arrays); a fourth channel is
ignored and nothing is copied on the way in. The GIL is released while the kernels run.

``chromvale.stats(..., regions=...)`` and ``chromvale.class_counts(..., regions=...)``
count each plot, ROI or tile on its own, from a regions file, a GeoPackage, GeoJSON or
shapefile, or a GeoPandas GeoDataFrame; ``chromvale.region_stats`` gives a GeoDataFrame
back with the shares joined. ``chromvale.stats(..., indices=True)`` adds the field's
measures (channel means, spreads and quantiles, gcc, excess green, Canopeo's cover) and
``chromvale.days`` summarises such a table by day, as phenology cameras' products do;
``chromvale.season`` and ``chromvale.transitions`` make the PhenoCam network's outlier
flags, smoothed series and transition dates of a days table (``chromvale.read_days``
reads ours and the network's files). ``chromvale.index`` evaluates a vegetation index of
``chromvale.CATALOGUE`` (NDVI, EVI, ExG, ...) or a formula of your own over arrays given
per band, with NumPy's values. ``chromvale.card`` finds a 24-patch colour checker in a
picture and gives its patches and the correction fitted to them.
``chromvale.dask.stats`` spreads the table over a Dask cluster; ``chromvale.plot`` draws
class shares, hue histograms, regions over a picture, a grid's shares as a map, any
measure over time, a season with its transition dates and a colour card's patches with
Matplotlib.
"""
from __future__ import annotations

# The errors come first: the compiled module raises them.
from ._errors import CardNotFoundError, IndexExpressionError, PictureError, RegionsError
from ._arrays import (CLASSES, VIEWS, ClassCounts, Measures, class_counts, hue_histogram,
                      measures, read, render)
from ._checks import PathLike
from ._regions import Regions, load_regions
from ._stats import Input, inputs, stats
from ._days import days
from ._season import read_days, season, transitions
from ._geo import region_stats
from ._index import CATALOGUE, CatalogueIndex, index
from ._card import card
from . import _table

__all__ = [
    "CATALOGUE", "CLASSES", "VIEWS", "CardNotFoundError", "CatalogueIndex", "ClassCounts",
    "IndexExpressionError", "Input", "Measures", "PathLike", "PictureError", "Regions",
    "RegionsError", "card", "class_counts", "days", "hue_histogram", "index", "inputs",
    "load_regions", "measures", "read", "read_days", "region_stats", "render", "season",
    "stats", "transitions",
]

# The pandas types of the table's columns, for tests that read the batch tool's CSV.
_dtypes = _table.dtypes
