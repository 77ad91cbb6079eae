# SPDX-License-Identifier: MIT
"""Checks of the arguments every function shares, in the words the kernels take them."""
from __future__ import annotations

import os
from typing import Iterable, List, Optional, Union

import numpy as np

PathLike = Union[str, "os.PathLike[str]"]


def limit(value: Optional[int], name: str) -> int:
    """A limit on threads, jobs or pixels as the kernels take it: 0 for none."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"{name} must be None or a whole number of at least 1, not {value!r}")
    return int(value)


def paths(items: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """One path or many, as text."""
    if isinstance(items, (str, bytes, os.PathLike)):
        items = [items]
    return [os.fsdecode(p) for p in items]
