# SPDX-License-Identifier: MIT
"""NumPy pictures and colours: class counts, hue histograms, views, the colour measures,
and reading a picture file into an array."""
from __future__ import annotations

import os
from typing import Any, Dict, Iterable, NamedTuple, Optional

import numpy as np

from . import _core
from ._checks import PathLike, limit

#: The eleven classes in table order, by the names of the stats table's columns.
CLASSES = tuple(_core.class_names())

_CLASS_NUMBERS = {name: k for k, name in enumerate(CLASSES, start=1)}

#: The views by the batch tool's names, as (kind, class number).
VIEWS = {name: (kind, number) for name, kind, number in _core.views()}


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

    def __init__(self, slots: Iterable[int]) -> None:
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


def class_counts(image: np.ndarray, *, order: str = "rgb", threads: Optional[int] = None,
                 regions: Optional[Any] = None) -> Any:
    """Counts the pixels of each class, as the window's views select them.

    ``threads`` limits the threads used (default: one per core); the counts do not depend
    on it. With ``regions`` (a regions file, its items, or ``chromvale.load_regions(...)``),
    a pandas table of one row per region instead: ``region``, the regions' fields,
    ``pixels`` (the region's pixels on the picture), ``outside_pixels`` and the
    ``<class>_count`` columns, the values of ``chromvale-cli stats --regions``.
    """
    if regions is not None:
        from ._regions import load_regions
        from ._table import frame

        return frame(_core.class_counts_regions(
            _picture(image), _bgr(order), load_regions(regions), limit(threads, "threads")))
    return ClassCounts(_core.class_counts(_picture(image), _bgr(order), limit(threads, "threads")))


def hue_histogram(image: np.ndarray, *, order: str = "rgb",
                  threads: Optional[int] = None) -> np.ndarray:
    """The 360-bin histogram of ``stats --histogram``: how many pixels of the hue classes
    have each whole-degree hue, as an ``int64`` array."""
    return _core.hue_histogram(_picture(image), _bgr(order), limit(threads, "threads"))


def render(image: np.ndarray, view: str, *, order: str = "rgb",
           threads: Optional[int] = None) -> np.ndarray:
    """The grey level the window writes into all three bytes of each pixel after a view,
    as a new ``(H, W)`` ``uint8`` array.

    ``view`` is one of ``all red orange yellow yellow-green green blue-green blue
    blue-violet purple red-purple white saturation lightness``.
    """
    if view not in VIEWS:
        raise ValueError(f"unknown view {view!r}; one of: {' '.join(VIEWS)}")
    return _core.render(_picture(image), _bgr(order), view, limit(threads, "threads"))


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
        red, green, blue = (int(c) for c in channels)
        return Measures(*_core.measure(red, green, blue, variant))
    shaped = np.broadcast_arrays(*channels)
    flat = [np.ascontiguousarray(c, dtype=np.int32).reshape(-1) for c in shaped]
    hue, saturation, luma = _core.measure_many(flat[0], flat[1], flat[2], variant)
    shape = shaped[0].shape
    return Measures(hue.reshape(shape), saturation.reshape(shape), luma.reshape(shape))


def read(path: PathLike) -> np.ndarray:
    """The picture at ``path`` (BMP, JPEG, PNG, TIFF, WebP, HEIF or GIF, told apart by
    content; the first page; alpha dropped) as an ``(H, W, 3)`` RGB ``uint8`` array,
    through the batch tool's readers. Raises ``PictureError`` when it cannot be read."""
    return _core.read(os.fspath(path))
