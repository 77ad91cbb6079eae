# SPDX-License-Identifier: MIT
"""Days tables and the season's products, as ``chromvale-cli season`` and ``transitions``
make them, from the series library's one implementation: the table's text goes in, its
cells come back."""
from __future__ import annotations

import os
from typing import Any, List, Tuple

from . import _core
from ._table import frame

# How the compiled module hands a table over: header fields, header lines, whether it
# writes NA, then names, kinds and cells.
_Table = Tuple[List[Tuple[str, str]], List[str], bool, List[str], List[str], List[List[Any]]]


def _frame(table: _Table):
    fields, lines, na, names, kinds, cells = table
    result = frame((names, kinds, ["day"] * len(names), cells))
    result.attrs["header"] = dict(fields)
    result.attrs["header_lines"] = list(lines)
    result.attrs["na"] = bool(na)
    return result


def _text(days: Any) -> bytes:
    """The table's bytes: a file's as they stand, a data frame's as CSV with the header
    block it was read with."""
    if isinstance(days, (str, bytes, os.PathLike)):
        with open(os.fsdecode(days), "rb") as f:
            return f.read()
    if not hasattr(days, "to_csv"):
        raise TypeError("days: a days table's path, or a data frame from chromvale.days or "
                        f"chromvale.read_days, not {type(days).__name__}")
    lines: List[str] = list(getattr(days, "attrs", {}).get("header_lines", []))
    head = "".join(line + "\n" for line in lines)
    return (head + days.to_csv(index=False, na_rep="", lineterminator="\n")).encode("utf-8")


def read_days(path: Any):
    """A days table as a pandas ``DataFrame``: ``chromvale-cli days``'s CSV, or the
    PhenoCam network's 1-day or 3-day product file as it publishes it (its ``#`` header
    block, NA cells, its column names).

    Whole-number columns (``year``, ``doy``, ``image_count``, ``snow_flag``, the flags)
    are nullable ``Int64``, other numbers floats, the rest text. The header block's
    ``Key: value`` lines are in ``frame.attrs["header"]`` (``{"Site": "harvard", ...}``),
    its lines as they stand in ``frame.attrs["header_lines"]``, so that ``season`` and
    ``transitions`` given the frame see the table they would see in the file.
    """
    return _frame(_core.read_days(_text(path)))


def season(days: Any, *, snow_outliers: bool = False):
    """The network's season product of a days table, as ``chromvale-cli season`` writes
    it: the table (a path or a data frame from ``chromvale.days`` or ``read_days``) with
    ``outlierflag_gcc_{mean,50,75,90}``, ``smooth_gcc_*``, ``smooth_rcc_*``,
    ``smooth_ci_gcc_*``, ``smooth_ci_rcc_*`` and ``int_flag``, each region on its own.

    Outliers year by year (the previous December and the next January as padding), the
    loess with the span of the smallest AICc and its 95 % band (capped at 0.02), gaps of
    more than 14 days filled from the mean of each day of the year (``int_flag`` 1),
    shorter ones linearly (2). ``snow_outliers=True`` takes the periods whose
    ``snow_flag`` is 1 as outliers. A table that cannot be used raises ``ValueError``
    naming the row or column.
    """
    return _frame(_core.season(_text(days), bool(snow_outliers)))


def transitions(days: Any, *, snow_outliers: bool = False):
    """The rising and falling transition dates of each season in a days table, as
    ``chromvale-cli transitions`` writes them: a row per region, series (gcc_90, gcc_75,
    gcc_50, gcc_mean) and season with the network's columns (``direction``,
    ``transition_10`` .. ``transition_50`` as ``YYYY-MM-DD`` texts, their ``_lower_ci``
    and ``_upper_ci``, the thresholds and ``min_gcc``, ``max_gcc``).
    """
    table = _core.transitions(_text(days), bool(snow_outliers))
    result = _frame(table)
    for key in ("header", "header_lines", "na"):
        result.attrs.pop(key, None)
    return result
