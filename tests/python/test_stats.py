# SPDX-License-Identifier: MIT
"""The stats table: the batch tool's CSV, value for value, for the same folder."""
import os

import numpy as np
import pandas as pd
import pytest

import chromvale
from conftest import cli_frame, make_folder, write_bmp


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("pictures"))
    make_folder(root, 12)
    return root


@pytest.mark.parametrize("recursive,histogram,skip_transparent", [
    (False, False, False), (True, False, False), (True, True, False), (True, True, True)])
def test_stats_equals_the_batch_tools_csv(cli, folder, recursive, histogram, skip_transparent):
    flags = ((["--recursive"] if recursive else []) + (["--histogram"] if histogram else [])
             + (["--skip-transparent"] if skip_transparent else []))
    expected = cli_frame(cli, *flags, folder)
    got = chromvale.stats(folder, recursive=recursive, histogram=histogram,
                          skip_transparent=skip_transparent, jobs=2)
    pd.testing.assert_frame_equal(got, expected)
    if recursive:
        assert set(got["format"].dropna()) == {"bmp", "png", "jpeg"}
        assert got["format"].isna().sum() == got["error"].notna().sum()


def test_skip_transparent_leaves_the_transparent_pixels_out(folder):
    kept = chromvale.stats(os.path.join(folder, "alpha.png"), skip_transparent=True).iloc[0]
    whole = chromvale.stats(os.path.join(folder, "alpha.png")).iloc[0]
    assert 0 < kept["transparent_count"] < whole["pixels"]
    assert kept["pixels"] + kept["transparent_count"] == whole["pixels"]
    assert "transparent_count" not in whole.index


def test_failed_pictures_are_rows_with_their_error(folder):
    table = chromvale.stats([folder, os.path.join(folder, "missing.bmp")], recursive=True)
    failed = table[table["error"].notna()]
    names = sorted(os.path.basename(f) for f in failed["file"])
    assert names == ["cut.bmp", "empty.bmp", "missing.bmp", "text.bmp"]
    assert failed["pixels"].isna().all() and failed["green_share"].isna().all()
    measured = table[table["error"].isna()]
    # A missing error is pandas' missing value, as read_csv of the batch tool's table has it.
    assert measured["error_kind"].isna().all() and failed["error_kind"].notna().all()
    counts = measured[[f"{c}_count" for c in chromvale.CLASSES] + ["none_count"]]
    assert (counts.sum(axis=1) == measured["pixels"]).all()
    assert table["pixels"].dtype == "Int64"


def test_files_named_are_measured_whatever_their_name(tmp_path):
    picture = np.full((2, 3, 3), 200, np.uint8)
    path = tmp_path / "picture.data"
    write_bmp(path, picture)
    table = chromvale.stats([path, str(path)])
    assert list(table["white_count"]) == [6, 6]
    assert list(table["file"]) == [str(path)] * 2


def test_an_empty_list_gives_the_columns_and_no_rows():
    table = chromvale.stats([])
    assert len(table) == 0
    assert list(table.columns) == chromvale._core.column_names(False, False)


def test_the_progress_bar_stays_off_a_pipe(folder, capfd):
    table = chromvale.stats(folder, progress=True, jobs=1)
    assert len(table) > 0
    assert capfd.readouterr().err == ""


def test_the_progress_bar_shows_on_a_terminal(folder):
    # Standard error is a pseudo-terminal; standard output, where the table goes, a pipe.
    import pty
    import subprocess
    import sys

    main, terminal = pty.openpty()
    code = ("import sys, chromvale; t = chromvale.stats(sys.argv[1], recursive=True, "
            "progress=True, jobs=1); print(len(t))")
    child = subprocess.Popen([sys.executable, "-c", code, folder], stdout=subprocess.PIPE,
                             stderr=terminal, env=os.environ)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    rows = int(child.stdout.read())
    assert child.wait() == 0
    os.close(main)
    text = shown.decode()
    assert f"] {rows}/{rows}" in text and text.rstrip("\r\n").startswith("\r[")
    assert "#" * 30 in text


def test_max_pixels_refuses_larger_pictures_as_the_batch_tool_does(cli, folder):
    expected = cli_frame(cli, "--recursive", "--max-pixels", "300", folder)
    got = chromvale.stats(folder, recursive=True, max_pixels=300)
    pd.testing.assert_frame_equal(got, expected)
    refused = got[got["error"].str.contains("more pixels than allowed", na=False)]
    assert len(refused) > 0 and (got["pixels"].dropna() <= 300).all()
    with pytest.raises(ValueError, match="max_pixels"):
        chromvale.stats(folder, max_pixels=0)


def test_listed_inputs_measure_as_the_folder_does(folder):
    listed = chromvale.inputs(folder, recursive=True)
    assert [os.fspath(i.path) for i in listed] == list(chromvale.stats(folder, recursive=True)["file"])
    pd.testing.assert_frame_equal(chromvale.stats(listed), chromvale.stats(folder, recursive=True))
    # A folder that could not be listed keeps its reason in its row.
    row = chromvale.stats([chromvale.Input(folder, "permission denied")]).iloc[0]
    assert row["error"] == "cannot list the folder: permission denied"


def test_every_function_that_measures_takes_the_options_of_stats(folder):
    """The options of stats are one list: dask's stats and region_stats pass them on by
    the same names, with the same checks, and a misspelt one names the function."""
    import chromvale.dask

    options = dict(histogram=True, skip_transparent=True, max_pixels=10_000, jobs=2,
                   picture_timeout=60, max_memory="1G", indices=True, canopeo=(0.9, 0.9, 10))
    expected = chromvale.stats(folder, **options)
    got = chromvale.dask.stats(folder, partition_size=5, **options).compute(scheduler="sync")
    pd.testing.assert_frame_equal(got.reset_index(drop=True), expected)
    for call, name in [(chromvale.stats, "stats"), (chromvale.dask.stats, "chromvale.dask.stats")]:
        with pytest.raises(TypeError, match=rf"^{name}\(\) got an unexpected keyword argument "
                                            r"'histogramm'"):
            call(folder, histogramm=True)
        with pytest.raises(ValueError, match="max_memory"):
            call(folder, max_memory="lots")
