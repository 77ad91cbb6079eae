# SPDX-License-Identifier: MIT
"""Day summaries of a stats table, as ``chromvale-cli days`` gives them, from the batch
library's one implementation."""
from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _core
from ._table import frame

# The columns the summaries read, where the table has them.
_READ = ("file", "region", "taken", "error", "r_mean", "g_mean", "b_mean", "gcc", "rcc")


def _pair(value: Any, name: str) -> Tuple[Any, Any]:
    try:
        first, second = value
    except (TypeError, ValueError):
        raise ValueError(f"{name} takes a pair, not {value!r}") from None
    return first, second


def days(table: Any, *, site: Optional[Sequence[float]] = None,
         utc_offset: Optional[float] = None, window: int = 1, min_solar_elevation: float = 10,
         brightness: Sequence[float] = (100, 665),
         time_window: Sequence[str] = ("00:00:00", "23:59:59"), min_images: int = 1):
    """One row per region (when the table has regions) and period, PhenoCam-style: the
    pictures kept, the one nearest midday and the means, spreads and quantiles of their
    colour means, gcc and rcc, as a pandas ``DataFrame`` with the columns of
    ``chromvale-cli days``.

    ``table`` is a data frame from ``chromvale.stats(..., indices=True)`` (with ``taken``,
    from the pictures or ``taken_from_name=``). ``window`` is 1 (days) or 3 (three-day
    periods at fixed days of the year, each at its middle day). ``site=(LAT, LON)`` keeps
    only pictures with the sun at least ``min_solar_elevation`` degrees high (NOAA's solar
    position), times without an offset taken as ``utc_offset`` hours east of UTC;
    ``brightness=(MIN, MAX)`` bounds r_mean + g_mean + b_mean, ``time_window=(FROM, TO)``
    the local time of day, and a period of fewer than ``min_images`` pictures keeps only
    its count. A table or option that cannot be used raises ``ValueError`` naming the row
    or the option.
    """
    if window not in (1, 3) or isinstance(window, bool):
        raise ValueError(f"window: 1 or 3 days, not {window!r}")
    if isinstance(min_images, bool) or not isinstance(min_images, int) or min_images < 1:
        raise ValueError(f"min_images: a whole number of at least 1, not {min_images!r}")
    located = None
    if site is not None:
        lat, lon = _pair(site, "site")
        located = (float(lat), float(lon))
    low, high = _pair(brightness, "brightness")
    start, end = _pair(time_window, "time_window")
    columns: Dict[str, List[Any]] = {}
    for name in _READ:
        if name in table.columns:
            values = table[name]
            columns[name] = [None if v is None or v != v else v for v in values.tolist()] \
                if name not in ("r_mean", "g_mean", "b_mean", "gcc", "rcc") \
                else values.astype("float64").tolist()
    return frame(_core.days(columns, len(table), int(window), located,
                            None if utc_offset is None else float(utc_offset),
                            float(min_solar_elevation), (float(low), float(high)),
                            (str(start), str(end)), int(min_images)))
