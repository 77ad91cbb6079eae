# SPDX-License-Identifier: MIT
"""Chromvale's exact colour measures for NumPy arrays and folders of pictures.

The functions call the same C++ kernels as the Chromvale window and ``chromvale-cli``, so
a count here is the count the window's view selects and a table is the batch tool's CSV,
value for value. Pictures are ``(H, W, 3)`` or ``(H, W, 4)`` ``uint8`` arrays of any
strides, RGB by default (``order="bgr"`` for OpenCV's arrays); a fourth channel is
ignored and nothing is copied on the way in. The GIL is released while the kernels run.

``chromvale.dask.stats`` spreads the table over a Dask cluster; ``chromvale.plot`` draws
class shares and hue histograms with Matplotlib.
"""
from __future__ import annotations

import os
import sys
from typing import Any, Dict, Iterable, NamedTuple, Optional, Sequence, Union

import numpy as np


class PictureError(ValueError):
    """A picture that could not be read.

    ``str(error)`` and ``english`` are the English text, ``japanese`` the window's own
    message, and ``kind`` a short name for what went wrong (``"open"``, ``"truncated"``,
    ``"not_a_picture"``, ``"unsupported"``, ``"too_large"``, ``"corrupt"``, ...).
    """

    def __init__(self, english: str, *, kind: str = "other", japanese: str = "") -> None:
        super().__init__(english)
        self.kind = kind
        self.english = english
        self.japanese = japanese


from . import _core  # noqa: E402  (PictureError must exist before the module raises it)

__all__ = [
    "CLASSES", "VIEWS", "ClassCounts", "Measures", "PictureError", "class_counts",
    "hue_histogram", "measures", "read", "render", "stats",
]

#: The eleven classes in table order, by the names of the stats table's columns.
CLASSES = ("red", "orange", "yellow", "yellow_green", "green", "blue_green", "blue",
           "blue_violet", "purple", "red_purple", "white")

_CLASS_NUMBERS = {name: k for k, name in enumerate(CLASSES, start=1)}

#: The views by the batch tool's names, as (kind, class number).
VIEWS = {"all": ("hue", 0)}
VIEWS.update({name.replace("_", "-"): ("hue", k) for name, k in _CLASS_NUMBERS.items()})
VIEWS.update({"saturation": ("saturation", 0), "lightness": ("lightness", 0)})

PathLike = Union[str, "os.PathLike[str]"]


class Measures(NamedTuple):
    """Hue (degrees, ``-100`` for a grey in the pass variant), saturation (0..100) and
    luma (0..255), as ints or as arrays of the colours' shape."""

    hue: Any
    saturation: Any
    luma: Any


class ClassCounts:
    """The class counts of one picture.

    ``counts`` maps each name of ``CLASSES`` and ``"none"`` to its pixel count; the twelve
    add up to ``pixels``. ``percent`` is the window's integer percentage (count × 100 ÷
    pixels, truncated) for the eleven classes, and ``share`` the same ratio rounded to two
    decimals, as the stats table's ``_percent`` and ``_share`` columns. ``counts["green"]``
    is also ``result["green"]`` and ``result.green``.
    """

    __slots__ = ("counts", "pixels")

    def __init__(self, slots: Sequence[int]) -> None:
        values = [int(v) for v in slots]
        self.counts: Dict[str, int] = {name: values[k] for name, k in _CLASS_NUMBERS.items()}
        self.counts["none"] = values[0]
        self.pixels: int = sum(values)

    @property
    def percent(self) -> Dict[str, int]:
        return {name: _core.occupancy_percent(self.counts[name], self.pixels) for name in CLASSES}

    @property
    def share(self) -> Dict[str, float]:
        return {name: _core.share_hundredths(count, self.pixels) / 100
                for name, count in self.counts.items()}

    def __getitem__(self, name: str) -> int:
        return self.counts[name]

    def __getattr__(self, name: str) -> int:
        try:
            return self.counts[name]
        except KeyError:
            raise AttributeError(name) from None

    def __eq__(self, other: object) -> bool:
        return isinstance(other, ClassCounts) and self.counts == other.counts

    def __repr__(self) -> str:
        inner = ", ".join(f"{name}={count}" for name, count in self.counts.items())
        return f"ClassCounts({inner}, pixels={self.pixels})"


def _bgr(order: str) -> bool:
    if order not in ("rgb", "bgr"):
        raise ValueError(f'order must be "rgb" or "bgr", not {order!r}')
    return order == "bgr"


def _limit(value: Optional[int], name: str) -> int:
    """A limit on threads or jobs as the kernels take it: 0 for none (one per core)."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"{name} must be None or a whole number of at least 1, not {value!r}")
    return int(value)


def _threads(threads: Optional[int]) -> int:
    return _limit(threads, "threads")


def _picture(image: Any) -> np.ndarray:
    """The array itself, checked to be a picture the kernels can read."""
    expected = "an (H, W, 3) or (H, W, 4) numpy.ndarray of dtype uint8"
    if not isinstance(image, np.ndarray):
        raise TypeError(f"expected {expected}, got {type(image).__name__}")
    if image.dtype != np.uint8:
        raise TypeError(f"expected {expected}, got dtype {image.dtype}")
    if image.ndim != 3 or image.shape[2] not in (3, 4):
        raise ValueError(f"expected {expected}, got shape {image.shape}")
    if image.shape[0] == 0 or image.shape[1] == 0:
        raise ValueError(f"expected {expected} with at least one pixel, got shape {image.shape}")
    return image


def class_counts(image: np.ndarray, *, order: str = "rgb",
                 threads: Optional[int] = None) -> ClassCounts:
    """Counts the pixels of each class, as the window's views select them.

    ``threads`` limits the threads used (default: one per core); the counts do not depend
    on it.
    """
    return ClassCounts(_core.class_counts(_picture(image), _bgr(order), _threads(threads)))


def hue_histogram(image: np.ndarray, *, order: str = "rgb",
                  threads: Optional[int] = None) -> np.ndarray:
    """The 360-bin histogram of ``stats --histogram``: how many pixels of the hue classes
    have each whole-degree hue, as an ``int64`` array."""
    return _core.hue_histogram(_picture(image), _bgr(order), _threads(threads))


def render(image: np.ndarray, view: str, *, order: str = "rgb",
           threads: Optional[int] = None) -> np.ndarray:
    """The grey level the window writes into all three bytes of each pixel after a view,
    as a new ``(H, W)`` ``uint8`` array.

    ``view`` is one of ``all red orange yellow yellow-green green blue-green blue
    blue-violet purple red-purple white saturation lightness``.
    """
    if view not in VIEWS:
        raise ValueError(f"unknown view {view!r}; one of: {' '.join(VIEWS)}")
    kind, number = VIEWS[view]
    return _core.render(_picture(image), _bgr(order), kind, number, _threads(threads))


def _channel(value: Any, name: str) -> np.ndarray:
    array = np.asarray(value)
    if array.dtype == np.bool_ or not np.issubdtype(array.dtype, np.integer):
        raise TypeError(f"{name} must be whole numbers 0..255, got dtype {array.dtype}")
    if array.size and (array.min() < 0 or array.max() > 255):
        raise ValueError(f"{name} must be 0..255")
    return array


def measures(r: Any, g: Any, b: Any, variant: str = "pass") -> Measures:
    """Hue, saturation and luma of one colour or of arrays of colours (broadcast together),
    exactly as the window computes them.

    ``variant="pass"`` gives the measures the views classify by; ``"readout"`` those the
    pointer readout shows, which store the result to double before truncating and give a
    grey hue 0. The two part for a few colours, such as (200, 82, 82).
    """
    if variant not in ("pass", "readout"):
        raise ValueError(f'variant must be "pass" or "readout", not {variant!r}')
    channels = [_channel(v, n) for v, n in ((r, "r"), (g, "g"), (b, "b"))]
    if all(c.ndim == 0 for c in channels):
        return Measures(*_core.measure(*(int(c) for c in channels), variant))
    shaped = np.broadcast_arrays(*channels)
    flat = [np.ascontiguousarray(c, dtype=np.int32).reshape(-1) for c in shaped]
    hue, saturation, luma = _core.measure_many(*flat, variant)
    shape = shaped[0].shape
    return Measures(hue.reshape(shape), saturation.reshape(shape), luma.reshape(shape))


def read(path: PathLike) -> np.ndarray:
    """The picture at ``path`` (BMP, JPEG, PNG, TIFF, WebP, HEIF or GIF, told apart by
    content; the first page; alpha dropped) as an ``(H, W, 3)`` RGB ``uint8`` array,
    through the batch tool's readers. Raises ``PictureError`` when it cannot be read."""
    return _core.read(os.fspath(path))


def _paths(paths: Union[PathLike, Iterable[PathLike]]) -> list:
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return [os.fsdecode(p) for p in paths]


def _inputs(paths: Union[PathLike, Iterable[PathLike]], recursive: bool) -> list:
    return _core.collect_inputs(_paths(paths), bool(recursive))


def _jobs(jobs: Optional[int]) -> int:
    return _limit(jobs, "jobs")


def _frame(columns: Sequence[str], rows: Sequence[Sequence[Any]], start: int = 0):
    """The data frame of the stats table: whole numbers as pandas' nullable Int64 (empty
    for a failed picture), shares as floats, texts as str ("" where the CSV is empty).

    Built column by column in its final types: a frame of objects converted afterwards
    costs several milliseconds, which a Dask task of a few pictures would feel."""
    import numpy as np
    import pandas as pd

    dtypes = _dtypes(columns)
    cells = list(zip(*rows)) if rows else [()] * len(columns)
    data = {}
    for name, column in zip(columns, cells):
        dtype = dtypes[name]
        if dtype == "Int64":
            data[name] = pd.array(column, dtype="Int64")
        elif dtype == "float64":
            data[name] = np.array([np.nan if v is None else v for v in column], dtype="float64")
        else:
            data[name] = np.array(["" if v is None else v for v in column], dtype=object)
    return pd.DataFrame(data, columns=list(columns), index=pd.RangeIndex(start, start + len(rows)))


_DTYPES = {"text": "object", "integer": "Int64", "hundredths": "float64"}


def _dtypes(columns: Sequence[str]) -> Dict[str, str]:
    """The pandas type of each column, from what the batch table puts in it."""
    kinds = _core.column_kinds(True, True)
    return {name: _DTYPES[kinds[name]] for name in columns}


def _measure(inputs: list, histogram: bool, skip_transparent: bool, jobs: int, progress: Any,
             start: int = 0, decode_threads: int = 0):
    columns, rows = _core.measure_inputs(inputs, bool(histogram), bool(skip_transparent), jobs,
                                         decode_threads, progress)
    return _frame(columns, rows, start)


def stats(paths: Union[PathLike, Iterable[PathLike]], *, recursive: bool = False,
          histogram: bool = False, skip_transparent: bool = False,
          jobs: Optional[int] = None, progress: bool = False):
    """The batch tool's stats table as a pandas ``DataFrame``, one row per picture.

    ``paths`` are files (measured whatever their name) and folders (their pictures, and
    with ``recursive`` those of their subfolders). The columns are exactly those of
    ``chromvale-cli stats`` (with ``histogram``, also ``hue_0`` .. ``hue_359``); a picture
    that could not be read is a row with its numbers empty and ``error`` saying why.
    ``skip_transparent`` leaves pixels whose alpha is 0 out of every count and out of
    ``pixels``, and adds the column ``transparent_count``.
    ``jobs`` limits how many pictures are measured at once (default: one per core);
    ``progress=True`` shows a progress bar on a terminal or in a notebook.
    """
    inputs = _inputs(paths, recursive)
    bar = _Progress(len(inputs)) if progress else None
    try:
        return _measure(inputs, histogram, skip_transparent, _jobs(jobs), bar)
    finally:
        if bar is not None:
            bar.close()


class _Progress:
    """A progress bar on standard error when it is a terminal, or in a notebook's cell."""

    _WIDTH = 30

    def __init__(self, total: int) -> None:
        self.total = total
        self.handle = None
        self.terminal = False
        shell = sys.modules.get("IPython")
        ipython = shell.get_ipython() if shell is not None else None
        if ipython is not None and getattr(ipython, "kernel", None) is not None:
            from IPython.display import display

            self.handle = display(self._text(0), display_id=True)
        else:
            self.terminal = sys.stderr.isatty()

    def _text(self, done: int) -> str:
        filled = self._WIDTH * done // self.total if self.total else self._WIDTH
        return f"[{'#' * filled}{'.' * (self._WIDTH - filled)}] {done}/{self.total}"

    def __call__(self, done: int, total: int) -> None:
        if self.handle is not None:
            self.handle.update(self._text(done))
        elif self.terminal:
            sys.stderr.write("\r" + self._text(done))
            sys.stderr.flush()

    def close(self) -> None:
        if self.terminal:
            sys.stderr.write("\n")
            sys.stderr.flush()
