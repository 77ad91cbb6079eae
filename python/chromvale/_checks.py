# SPDX-License-Identifier: MIT
"""Checks of the arguments every function shares, in the words the kernels take them."""
from __future__ import annotations

import os
from typing import Iterable, List, Optional, Union

import numpy as np

from . import _core

PathLike = Union[str, "os.PathLike[str]"]


def limit(value: Optional[int], name: str) -> int:
    """A limit on threads, jobs or pixels as the kernels take it: 0 for none."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"{name} must be None or a whole number of at least 1, not {value!r}")
    return int(value)


def seconds(value: Optional[float], name: str) -> float:
    """A time limit as the kernels take it: 0 for none."""
    if value is None:
        return 0.0
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)) \
            or not value > 0 or value == float("inf"):
        raise ValueError(f"{name} must be None or a positive number of seconds, not {value!r}")
    return float(value)


def size(value: Optional[Union[int, str]], name: str) -> int:
    """A memory size as the kernels take it, in bytes (0 for the default): a whole number
    of bytes, or text with K, M, G or T ("2500M"), read by chromvale-cli's own rule."""
    if value is None:
        return 0
    if isinstance(value, str):
        try:
            return _core.memory_size(value)
        except ValueError:
            pass
    elif not isinstance(value, bool) and isinstance(value, (int, np.integer)) and value >= 1:
        return int(value)
    raise ValueError(f"{name} must be None, a whole number of bytes or a size such as "
                     f"'2500M', not {value!r}")


def paths(items: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """One path or many, as text."""
    if isinstance(items, (str, bytes, os.PathLike)):
        items = [items]
    return [os.fsdecode(p) for p in items]
