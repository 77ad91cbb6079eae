# SPDX-License-Identifier: MIT
"""The stats table as a pandas data frame, in the column types the batch table gives."""
from __future__ import annotations

from typing import Any, Dict, Optional, Sequence

import numpy as np

from . import _core

_DTYPES = {"text": "object", "integer": "Int64", "hundredths": "float64", "real": "float64"}


def dtypes(columns: Sequence[str]) -> Dict[str, str]:
    """The pandas type of each column, from what the batch table puts in it."""
    kinds = dict(_core.columns(True, True))
    return {name: _DTYPES[kinds[name]] for name in columns}


def frame(columns: Sequence[str], rows: Sequence[Sequence[Any]],
          kinds: Optional[Sequence[str]] = None):
    """The data frame of the stats table: whole numbers as pandas' nullable Int64 (empty
    for a failed picture), shares as floats, texts as str ("" where the CSV is empty).
    ``kinds`` gives each column's kind where the columns depend on the regions (their
    carried fields); without it, they are the table's fixed columns.

    Built column by column in its final types: a frame of objects converted afterwards
    costs several milliseconds, which a Dask task of a few pictures would feel."""
    import pandas as pd

    types = dtypes(columns) if kinds is None else {
        name: _DTYPES[kind] for name, kind in zip(columns, kinds)}
    cells = list(zip(*rows)) if rows else [()] * len(columns)
    data = {}
    for name, column in zip(columns, cells):
        dtype = types[name]
        if dtype == "Int64":
            data[name] = pd.array(column, dtype="Int64")
        elif dtype == "float64":
            data[name] = np.array([np.nan if v is None else v for v in column], dtype="float64")
        else:
            data[name] = np.array(["" if v is None else v for v in column], dtype=object)
    return pd.DataFrame(data, columns=list(columns), index=pd.RangeIndex(len(rows)))
