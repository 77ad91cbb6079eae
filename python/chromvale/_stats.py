# SPDX-License-Identifier: MIT
"""The batch tool's stats table for files and folders, through the batch tool's runner."""
from __future__ import annotations

import os
from typing import Any, Iterable, List, NamedTuple, Union

from . import _core
from ._checks import PathLike
from ._checks import paths as _as_paths
from ._options import StatsOptions
from ._progress import Progress
from ._table import Columns, frame


class Input(NamedTuple):
    """One picture of a batch: its path, and why its folder could not be listed when
    ``error`` is not empty (the picture's row then carries that error)."""

    path: str
    error: str = ""


def inputs(paths: Union[PathLike, Iterable[PathLike]], *, recursive: bool = False) -> List[Input]:
    """The pictures ``stats`` measures for these paths, in its order: files as named
    (whatever their name), and the picture files of folders (with ``recursive``, of their
    subfolders too), sorted."""
    listed = _core.collect_inputs(_as_paths(paths), bool(recursive))
    return [Input(os.fspath(p), e) for p, e in listed]


def _inputs(items: Any, recursive: bool) -> List[Input]:
    """Inputs kept as they are, and paths listed, in the order given."""
    if isinstance(items, (str, bytes, os.PathLike, Input)):
        items = [items]
    out: List[Input] = []
    pending: List[Any] = []
    for item in items:
        if isinstance(item, Input):
            out += inputs(pending, recursive=recursive) if pending else []
            pending = []
            out.append(item)
        else:
            pending.append(item)
    if pending:
        out += inputs(pending, recursive=recursive)
    return out


def stats(paths: Union[PathLike, Input, Iterable[Union[PathLike, Input]]], *,
          recursive: bool = False, progress: bool = False, **options: Any):
    """The batch tool's stats table as a pandas ``DataFrame``, one row per picture.

    ``paths`` are files (measured whatever their name), folders (their pictures, and with
    ``recursive`` those of their subfolders) and ``Input`` items from ``inputs``. The
    columns are exactly those of ``chromvale-cli stats``; a picture that could not be read
    is a row with its numbers empty and ``error`` saying why. ``progress=True`` shows a
    progress bar on a terminal or in a notebook. The options, by keyword:

    ``histogram=True`` adds ``hue_0`` .. ``hue_359``. ``skip_transparent=True`` leaves
    pixels whose alpha is 0 out of every count and out of ``pixels``, and adds the column
    ``transparent_count``. ``max_pixels`` refuses larger pictures before any pixel is
    decoded (default 2^32). ``jobs`` limits how many pictures are measured at once
    (default: one per core), and ``decode_threads`` the threads each picture decodes on
    (default: the cores the jobs leave).

    With ``regions`` (a regions file, its items, or ``chromvale.load_regions(...)``), one
    row per picture and region, as ``chromvale-cli stats --regions``: the columns
    ``region`` and the regions' fields after ``file``, the counts and shares of the
    region's pixels, and ``outside_pixels``.

    ``indices=True`` adds the field's measures of the same pixels, as ``chromvale-cli stats
    --indices``: ``r_mean`` .. ``b_95_qtl``, the correlations, ``gcc``, ``rcc``,
    ``exg_mean``, ``exg_threshold``, ``exg_share``, ``canopeo_count`` and ``canopeo_share``
    (NaN where a row has no pixel); ``canopeo=(P1, P2, P3)`` (or ``"P1,P2,P3"``) sets the
    parameters of Canopeo's rule, taken exactly as the decimal numbers they print as.
    ``taken_from_name="%Y_%m_%d_%H%M%S"`` takes each picture's ``taken`` from its file name
    where the pattern matches it.

    Pixels the file says hold no data (a nodata value in every band, NaN, its mask band)
    are left out of every count and of ``pixels``, and counted in ``nodata_pixels``.
    ``bands=["B", "G", "R", "N", "RE"]`` (or ``"B,G,R,N,RE"``) names each picture's bands
    other than alpha in the file's order, as ``chromvale-cli stats --bands``: the classes
    come from the bands named R, G and B, and a picture with another count of bands is a
    row of kind "unsupported".

    Each picture is read in a worker process, so that a decoder's crash costs its row
    (``error_kind`` "crashed"), never the interpreter. ``picture_timeout`` (seconds) ends a
    picture not done in that time, with a row of kind "timeout". ``max_memory`` (bytes, or
    text such as ``"2500M"``; default half the machine's memory) bounds what the pictures in
    flight may need together, known from each header before any pixel is decoded: a picture
    that alone needs more is a row of kind "too_large".
    """
    return frame(measure(paths, StatsOptions.of("stats", options), recursive=recursive,
                         progress=progress))


def measure(paths: Any, options: StatsOptions, *, recursive: bool = False,
            progress: bool = False) -> Columns:
    """The table of ``stats`` as the compiled module gives it, with the columns' roles."""
    core = options.for_core()
    items = _inputs(paths, recursive)
    bar = Progress(len(items)) if progress else None
    try:
        return _core.measure_inputs([(i.path, i.error) for i in items], progress=bar, **core)
    finally:
        if bar is not None:
            bar.close()
