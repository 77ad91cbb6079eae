# SPDX-License-Identifier: MIT
"""Regions as the functions take them: a regions file, the JSON items of one, or a
``Regions`` object loaded once and used many times."""
from __future__ import annotations

import json
import os
from typing import Any, Mapping, Optional, Sequence, Union

from . import _core
from ._checks import PathLike

Regions = _core.Regions
RegionsLike = Union[PathLike, Sequence[Mapping[str, Any]], Mapping[str, Any], "_core.Regions"]


def load_regions(regions: RegionsLike) -> "_core.Regions":
    """Loads regions once, for ``stats``, ``class_counts`` and the plots to share.

    ``regions`` is the path of a regions file (``{"regions": [...]}``), such a document as
    a dict, or a list of its items: ``{"rect": [x0, y0, x1, y1]}``, ``{"polygon": [ring,
    hole, ...]}``, ``{"grid": {...}}``, ``{"mask": path}``, ``{"labels": path}``, each with
    an optional ``"id"`` and ``"fields"``. Paths in items given here are relative to the
    current folder. Raises ``chromvale.RegionsError`` for regions that cannot be loaded.
    """
    if isinstance(regions, _core.Regions):
        return regions
    if isinstance(regions, (str, bytes, os.PathLike)):
        return _core.read_regions(os.fsdecode(regions))
    if isinstance(regions, Mapping):
        document: Any = regions
    elif isinstance(regions, Sequence):
        document = {"regions": list(regions)}
    else:
        raise TypeError("regions must be a regions file's path, its items as a list of dicts, "
                        f"or chromvale.Regions, not {type(regions).__name__}")
    try:
        text = json.dumps(document, allow_nan=False)
    except (TypeError, ValueError) as e:
        raise TypeError(f"regions must be JSON values: {e}") from None
    return _core.parse_regions(text, os.getcwd())


def optional_regions(regions: Optional[RegionsLike]) -> Optional["_core.Regions"]:
    return None if regions is None else load_regions(regions)
