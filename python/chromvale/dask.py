# SPDX-License-Identifier: MIT
"""The stats table over a Dask cluster.

``stats`` lists the pictures where it is called and hands them to the cluster in
partitions; each task reads and measures its own files on the worker that runs it, so the
paths must name the same files on every worker (shared storage). A picture that cannot be
read is a row with its error, never a failed task.

``region_stats`` spreads one large picture instead: each task reads one window of a tiled
TIFF and counts each region's pixels in it, and the whole numbers of the windows add up
to exactly the counts of the whole picture.
"""
from __future__ import annotations

import functools
import os
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union, cast

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import chromvale
from chromvale import _core
from chromvale._options import StatsOptions, canopeo_text
from chromvale._regions import Recipe, load_recipe_cached, regions_recipe
from chromvale._table import frame

__all__ = ["region_stats", "stats"]


# Not pure: a task reads files, which may change between two computations of one frame.
# Each picture decodes on one thread here: a Dask worker runs a task per core already, and
# a decoder thread per core in every task would crowd each core with several.
def _worker_memory() -> Optional[int]:
    """The memory limit of the Dask worker this task runs on, if it has one: its pictures
    must fit in that, not in half the machine."""
    try:
        from distributed import get_worker
        limit = get_worker().memory_manager.memory_limit
    except (ImportError, ValueError, AttributeError):
        return None
    return int(limit) if limit else None


def _partition(items: List[chromvale.Input], start: int, options: Dict[str, Any]) -> pd.DataFrame:
    if options.get("max_memory") is None:
        options = dict(options, max_memory=_worker_memory())
    table = chromvale.stats(items, **dict(options, decode_threads=1))
    table.index = pd.RangeIndex(start, start + len(table))
    return table


def stats(paths: Union[chromvale.PathLike, Iterable[chromvale.PathLike]], *,
          partition_size: int = 16, recursive: bool = False, jobs: Optional[int] = 1,
          **options: Any) -> dd.DataFrame:
    """The table of ``chromvale.stats`` as a ``dask.dataframe.DataFrame`` of
    ``partition_size`` pictures a partition, in the order ``chromvale.stats`` gives.

    Call ``.compute()`` (on a ``distributed.Client`` to use its workers) for the pandas
    frame. Each task measures its pictures on ``jobs`` threads (default 1, as Dask already
    runs one task per worker thread; ``None``: one per core), each picture decoding on one
    thread. The other options are those of ``chromvale.stats``; on a Dask worker with a
    memory limit, ``max_memory`` defaults to that limit.

    ``regions`` (a regions file or the list of its items, as ``chromvale.stats`` takes
    them) gives one row per picture and region. The regions are checked here, and each
    task loads them again where it runs, so a regions file and the masks it names must be
    on every worker's storage too; a ``chromvale.Regions`` object cannot travel to a
    worker and is refused.
    """
    if isinstance(partition_size, bool) or not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError(f"partition_size must be a whole number of at least 1, not {partition_size!r}")
    given = StatsOptions.of("chromvale.dask.stats", dict(options, jobs=jobs))
    if isinstance(given.regions, chromvale.Regions):
        raise TypeError("chromvale.dask.stats takes regions as a file or a list of items, "
                        "which each worker loads; not a chromvale.Regions object")
    if isinstance(given.regions, (str, os.PathLike)):
        given = given.replace(regions=os.path.abspath(os.fspath(given.regions)))
    items = chromvale.inputs(paths, recursive=recursive)
    passed = given.given()
    # The empty table, with the columns and types every partition has; it checks the
    # options here too, before any task runs.
    meta = chromvale.stats([], **passed)
    starts = range(0, len(items), partition_size)
    parts = [dask.delayed(_partition, pure=False)(items[s:s + partition_size], s, passed)
             for s in starts]
    if not parts:
        return cast(dd.DataFrame, dd.from_pandas(meta, npartitions=1))
    divisions = tuple(starts) + (len(items) - 1,)
    return cast(dd.DataFrame,
                dd.from_delayed(parts, meta=meta, divisions=divisions, verify_meta=False))


# Windows of this many pixels a side unless told: a few tile rows of a large mosaic, some
# 50 MB of pixels in a task.
_DEFAULT_WINDOW = 4096


@functools.lru_cache(maxsize=8)
def _placed_on(recipe: Recipe, path: str, picture_format: str) -> Any:
    return _core.place_regions(load_recipe_cached(recipe), path, picture_format)


def _placed(recipe: Recipe, path: str, layout: Dict[str, Any]) -> Any:
    """The regions placed on the picture, once in each worker process."""
    return _placed_on(recipe, path, layout["format"])


# A window that could not be read (its reader crashed, say) is no failed task: it hands on
# the error, the sums keep the first, and the picture's rows say why, as chromvale.stats
# gives a picture that cannot be read.


def _count_window(path: str, recipe: Recipe, layout: Dict[str, Any],
                  window: Tuple[int, int, int, int], rule: Optional[str]) -> Any:
    """The window's class counts; with a Canopeo rule (the field's measures asked for),
    also the regions with pixels there and their tallies' rows; or the error that kept
    the window from being read."""
    try:
        placed = _placed(recipe, path, layout)
        if rule is None:
            return _core.count_window(path, placed, layout["width"], layout["height"], *window)
        return _core.count_window(path, placed, layout["width"], layout["height"], *window,
                                  indices=True, canopeo=rule)
    except chromvale.PictureError as error:
        return error


def _sum(parts: List[Any]) -> Any:
    """Windows' counts added up; their tallies too, region by region, where they have them;
    the first error, if a window had one."""
    for part in parts:
        if isinstance(part, chromvale.PictureError):
            return part
    if not isinstance(parts[0], tuple):
        return np.sum(np.stack(parts), axis=0, dtype=np.int64)
    counts = np.sum(np.stack([p[0] for p in parts]), axis=0, dtype=np.int64)
    ids = np.concatenate([p[1] for p in parts])
    rows = np.concatenate([p[2] for p in parts])
    regions, where = np.unique(ids, return_inverse=True)
    totals = np.zeros((len(regions), rows.shape[1]), dtype=np.int64)
    np.add.at(totals, where, rows)
    return counts, regions, totals


def _table(path: str, recipe: Recipe, layout: Dict[str, Any], counts: Any,
           indices: bool = False) -> pd.DataFrame:
    if isinstance(counts, chromvale.PictureError):
        regions = load_recipe_cached(recipe)
        empty = np.zeros((len(regions), _core.WINDOW_COLUMNS), dtype=np.int64)
        return frame(_core.region_table(path, layout, regions, empty,
                                        (empty[:0, 0], empty[:0]) if indices else None,
                                        error_kind=counts.kind, english=counts.english,
                                        japanese=counts.japanese))
    placed = _placed(recipe, path, layout)
    if isinstance(counts, tuple):
        return frame(_core.region_table(path, layout, placed, counts[0], (counts[1], counts[2])))
    return frame(_core.region_table(path, layout, placed, counts))


def _whole(path: str, recipe: Recipe, indices: bool, canopeo: Any) -> pd.DataFrame:
    return chromvale.stats(path, regions=load_recipe_cached(recipe), decode_threads=1, jobs=1,
                           indices=indices, canopeo=canopeo)


def _windows(layout: Dict[str, Any], window: int) -> List[Tuple[int, int, int, int]]:
    """Windows of about window pixels a side, whole tiles each, row by row."""
    tw, th = layout["tile_width"], layout["tile_height"]
    step_x = -(-window // tw) * tw
    step_y = -(-window // th) * th
    width, height = layout["width"], layout["height"]
    return [(x, y, min(x + step_x, width), min(y + step_y, height))
            for y in range(0, height, step_y) for x in range(0, width, step_x)]


def _tree_sum(parts: List[Any], fan_in: int = 8) -> Any:
    """The sum of the tasks' arrays, added up a few at a time so that no task waits for
    hundreds of others."""
    while len(parts) > 1:
        parts = [dask.delayed(_sum, pure=True)(parts[i:i + fan_in])
                 for i in range(0, len(parts), fan_in)]
    return parts[0]


def region_stats(path: chromvale.PathLike, regions: Any, *, window: int = _DEFAULT_WINDOW,
                 id_field: Optional[str] = None, make_valid: bool = False,
                 pixel_coordinates: bool = False, indices: bool = False,
                 canopeo: Any = None) -> dd.DataFrame:
    """The table of ``chromvale.stats(path, regions=regions)`` for one large picture, its
    windows counted by many tasks, as a ``dask.dataframe.DataFrame`` of one partition
    (``.compute()`` it on a ``distributed.Client`` to use the cluster's workers).

    A tiled TIFF (a GeoTIFF orthomosaic, say) is cut into windows of about ``window``
    pixels a side, widened to whole tiles; each task reads only its window's tiles and
    counts each region's pixels there, and the counts are added up exactly, so the table
    is the batch tool's for any window size. A picture without random access (a JPEG, a
    PNG, a TIFF in strips) is measured whole by one task. ``regions`` is a regions file
    (of any kind), its items, or a GeoDataFrame, with the options of
    ``chromvale.load_regions``; each task loads them again where it runs, so files must be
    on every worker's storage, under the same path, as the picture must. ``indices=True``
    (with ``canopeo=`` as for ``chromvale.stats``) adds the field's measures, whose
    whole-number tallies add up over the windows as the counts do.
    """
    if isinstance(window, bool) or not isinstance(window, int) or window < 1:
        raise ValueError(f"window must be a whole number of at least 1, not {window!r}")
    recipe = regions_recipe(regions, id_field=id_field, make_valid=make_valid,
                        pixel_coordinates=pixel_coordinates)
    name = os.fspath(path)
    meta = chromvale.stats([], regions=load_recipe_cached(recipe), indices=indices,
                           canopeo=canopeo)
    rule = canopeo_text(canopeo, bool(indices)) if indices else None
    try:
        layout = _core.picture_layout(name)
    except chromvale.PictureError:
        layout = {"tile_width": 0}  # its one task gives the row that says why
    if layout["tile_width"] == 0:
        part = dask.delayed(_whole, pure=False)(name, recipe, bool(indices), canopeo)
    else:
        counts = [dask.delayed(_count_window, pure=False)(name, recipe, layout, w, rule)
                  for w in _windows(layout, window)]
        part = dask.delayed(_table, pure=True)(name, recipe, layout, _tree_sum(counts),
                                               rule is not None)
    return cast(dd.DataFrame, dd.from_delayed([part], meta=meta, verify_meta=False))
