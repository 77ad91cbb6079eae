# SPDX-License-Identifier: MIT
"""The stats table over Dask: partitions of files measured where the tasks run."""
import numpy as np
import pandas as pd
import pytest

import chromvale
import chromvale.dask
from conftest import cli_frame, make_folder, require_module


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("pictures"))
    make_folder(root, 40, seed=11)
    return root


def test_partitions_follow_the_files(folder):
    frame = chromvale.dask.stats(folder, recursive=True, partition_size=7)
    expected = chromvale.stats(folder, recursive=True)
    assert frame.npartitions == -(-len(expected) // 7)
    pd.testing.assert_frame_equal(frame.compute(scheduler="sync"), expected)


def test_no_pictures_gives_an_empty_frame(tmp_path):
    frame = chromvale.dask.stats(str(tmp_path))
    assert len(frame.compute(scheduler="sync")) == 0


def test_partition_size_must_be_positive(folder):
    with pytest.raises(ValueError, match="partition_size"):
        chromvale.dask.stats(folder, partition_size=0)


def test_two_worker_processes_give_the_batch_tools_csv(cli, folder):
    distributed = require_module("distributed", "python3-distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        frame = chromvale.dask.stats(folder, recursive=True, histogram=True, partition_size=5)
        got = client.compute(frame).result()
        workers = client.run(lambda: 1)
    assert len(workers) == 2
    expected = cli_frame(cli, "--recursive", "--histogram", folder)
    pd.testing.assert_frame_equal(got, expected)
    assert got["error"].notna().sum() == 3
