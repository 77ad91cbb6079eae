# SPDX-License-Identifier: MIT
"""The stats table as a pandas data frame, in the column types the batch table gives."""
from __future__ import annotations

from typing import Any, Dict, List, Sequence, Tuple

import numpy as np

from . import _core

_DTYPES = {"text": "object", "integer": "Int64", "hundredths": "float64", "real": "float64",
           "millionths": "float64"}

# A table as the compiled module hands it over: the columns' names, kinds and roles, and
# each column's cells.
Columns = Tuple[List[str], List[str], List[str], List[List[Any]]]


def dtypes(columns: Sequence[str]) -> Dict[str, str]:
    """The pandas type of each column, from what the batch table puts in it."""
    kinds = {name: kind for name, kind, _ in _core.columns(True, True, True)}
    return {name: _DTYPES[kinds[name]] for name in columns}


def roles(table: Columns) -> Dict[str, str]:
    """Each column's role: "file", "id", "field", "count", "share", ... as the batch
    table gives it, so that callers pick columns by what they hold."""
    names, _, column_roles, _ = table
    return dict(zip(names, column_roles))


def frame(table: Columns):
    """The data frame of the stats table: whole numbers as pandas' nullable Int64, shares
    and the field's measures as floats, texts as str; where the CSV's cell is empty (a
    failed picture's numbers, no error, no time taken) pandas' missing value, as
    ``pandas.read_csv`` of the batch tool's table gives it.

    Built column by column in its final types: a frame of objects converted afterwards
    costs several milliseconds, which a Dask task of a few pictures would feel."""
    import pandas as pd

    names, kinds, _, cells = table
    rows = len(cells[0]) if cells else 0
    data = {}
    for name, kind, column in zip(names, kinds, cells):
        dtype = _DTYPES[kind]
        if dtype == "Int64":
            data[name] = pd.array(column, dtype="Int64")
        elif dtype == "float64":
            data[name] = np.array([np.nan if v is None else v for v in column], dtype="float64")
        else:
            data[name] = np.array([np.nan if v is None else v for v in column], dtype=object)
    return pd.DataFrame(data, columns=list(names), index=pd.RangeIndex(rows))
