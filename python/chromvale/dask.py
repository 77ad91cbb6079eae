# SPDX-License-Identifier: MIT
"""The stats table over a Dask cluster.

``stats`` lists the pictures where it is called and hands them to the cluster in
partitions; each task reads and measures its own files on the worker that runs it, so the
paths must name the same files on every worker (shared storage). A picture that cannot be
read is a row with its error, never a failed task.
"""
from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Optional, Union, cast

import dask
import dask.dataframe as dd
import pandas as pd

import chromvale

__all__ = ["stats"]


# Not pure: a task reads files, which may change between two computations of one frame.
# Each picture decodes on one thread here: a Dask worker runs a task per core already, and
# a decoder thread per core in every task would crowd each core with several.
def _partition(items: List[chromvale.Input], start: int, options: Dict[str, Any]) -> pd.DataFrame:
    table = chromvale.stats(items, decode_threads=1, **options)
    table.index = pd.RangeIndex(start, start + len(table))
    return table


def stats(paths: Union[chromvale.PathLike, Iterable[chromvale.PathLike]], *,
          partition_size: int = 16, recursive: bool = False, histogram: bool = False,
          skip_transparent: bool = False, max_pixels: Optional[int] = None,
          jobs: Optional[int] = 1, regions: Any = None) -> dd.DataFrame:
    """The table of ``chromvale.stats`` as a ``dask.dataframe.DataFrame`` of
    ``partition_size`` pictures a partition, in the order ``chromvale.stats`` gives.

    Call ``.compute()`` (on a ``distributed.Client`` to use its workers) for the pandas
    frame. Each task measures its pictures on ``jobs`` threads (default 1, as Dask already
    runs one task per worker thread; ``None``: one per core).

    ``regions`` (a regions file or the list of its items, as ``chromvale.stats`` takes
    them) gives one row per picture and region. The regions are checked here, and each
    task loads them again where it runs, so a regions file and the masks it names must be
    on every worker's storage too; a ``chromvale.Regions`` object cannot travel to a
    worker and is refused.
    """
    if isinstance(partition_size, bool) or not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError(f"partition_size must be a whole number of at least 1, not {partition_size!r}")
    if isinstance(regions, chromvale.Regions):
        raise TypeError("chromvale.dask.stats takes regions as a file or a list of items, "
                        "which each worker loads; not a chromvale.Regions object")
    if isinstance(regions, os.PathLike) or isinstance(regions, str):
        regions = os.path.abspath(os.fspath(regions))
    items = chromvale.inputs(paths, recursive=recursive)
    options: Dict[str, Any] = dict(histogram=histogram, skip_transparent=skip_transparent,
                                   max_pixels=max_pixels, jobs=jobs, regions=regions)
    # The empty table, with the columns and types every partition has; it checks the
    # options here too, before any task runs.
    meta = chromvale.stats([], **options)
    starts = range(0, len(items), partition_size)
    parts = [dask.delayed(_partition, pure=False)(items[s:s + partition_size], s, options)
             for s in starts]
    if not parts:
        return cast(dd.DataFrame, dd.from_pandas(meta, npartitions=1))
    divisions = tuple(starts) + (len(items) - 1,)
    return cast(dd.DataFrame,
                dd.from_delayed(parts, meta=meta, divisions=divisions, verify_meta=False))
