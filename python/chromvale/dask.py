# SPDX-License-Identifier: MIT
"""The stats table over a Dask cluster.

``stats`` lists the pictures where it is called and hands them to the cluster in
partitions; each task reads and measures its own files on the worker that runs it, so the
paths must name the same files on every worker (shared storage). A picture that cannot be
read is a row with its error, never a failed task.
"""
from __future__ import annotations

from typing import Iterable, Optional, Union

import dask
import dask.dataframe as dd

import chromvale as _cv

__all__ = ["stats"]


# Not pure: a task reads files, which may change between two computations of one frame.
# libvips decodes on one thread here: a Dask worker runs a task per core already, and
# libvips' default of a thread per core in every task would crowd each core with several.
def _partition(inputs: list, start: int, histogram: bool, skip_transparent: bool, jobs: int):
    return _cv._measure(inputs, histogram, skip_transparent, jobs, None, start, decode_threads=1)


def stats(paths: Union[_cv.PathLike, Iterable[_cv.PathLike]], *, partition_size: int = 16,
          recursive: bool = False, histogram: bool = False, skip_transparent: bool = False,
          jobs: Optional[int] = 1) -> dd.DataFrame:
    """The table of ``chromvale.stats`` as a ``dask.dataframe.DataFrame`` of
    ``partition_size`` pictures a partition, in the order ``chromvale.stats`` gives.

    Call ``.compute()`` (on a ``distributed.Client`` to use its workers) for the pandas
    frame. Each task measures its pictures on ``jobs`` threads (default 1, as Dask already
    runs one task per worker thread; ``None``: one per core).
    """
    if isinstance(partition_size, bool) or not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError(f"partition_size must be a whole number of at least 1, not {partition_size!r}")
    inputs = _cv._inputs(paths, recursive)
    workers = _cv._jobs(jobs)
    meta = _cv._frame(_cv._core.column_names(bool(histogram), bool(skip_transparent)), [])
    starts = range(0, len(inputs), partition_size)
    parts = [dask.delayed(_partition, pure=False)(inputs[s:s + partition_size], s, histogram,
                                                           skip_transparent, workers)
             for s in starts]
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    divisions = list(starts) + [len(inputs) - 1]
    return dd.from_delayed(parts, meta=meta, divisions=divisions, verify_meta=False)
