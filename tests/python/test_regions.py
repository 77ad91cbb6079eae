# SPDX-License-Identifier: MIT
"""Regions from every face: chromvale-cli stats --regions and its shorthands, overlay, the
taken column, and the Python and Dask functions, which must give the batch tool's rows."""
import io
import json
import os
import subprocess

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import chromvale
import chromvale.dask
import chromvale.plot
from conftest import random_picture, write_bmp

COUNTS = [f"{c}_count" for c in chromvale.CLASSES] + ["none_count"]


def run(cli, *args):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, check=False)


def cli_table(cli, *args, regions=None):
    """The CSV of `chromvale-cli stats ARGS` in the module's column types, which the empty
    table of chromvale.stats gives for the same regions."""
    done = run(cli, "stats", *args)
    assert done.returncode in (0, 1), done.stderr
    meta = chromvale.stats([], regions=regions)
    types = {c: str(t) for c, t in meta.dtypes.items()}
    return pd.read_csv(io.StringIO(done.stdout), keep_default_na=False, na_values=[""],
                       dtype=types)


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    root = tmp_path_factory.mktemp("regions")
    rng = np.random.default_rng(17)
    picture = random_picture(rng, 40, 60)
    Image.fromarray(picture).save(root / "field.png")
    mask = np.zeros((40, 60), np.uint8)
    y, x = np.mgrid[0:40, 0:60]
    mask[(x - 30) ** 2 + (y - 20) ** 2 < 15 ** 2] = 255
    Image.fromarray(mask).save(root / "roi.png")
    labels = np.zeros((40, 60), np.uint8)
    labels[:, :20] = 3
    labels[5:15, 30:50] = 9
    Image.fromarray(labels).save(root / "labels.png")
    Image.fromarray(random_picture(rng, 30, 30)).save(root / "small.png")
    return {"root": root, "picture": picture, "mask": mask, "labels": labels}


def regions_file(folder, items, name="regions.json"):
    path = folder / name
    path.write_text(json.dumps({"regions": items}))
    return path


def test_a_crop_counts_as_the_same_crop_saved_as_bmp(cli, pictures, tmp_path):
    root = pictures["root"]
    write_bmp(tmp_path / "crop.bmp", pictures["picture"][7:29, 5:35])
    crop = cli_table(cli, "--crop", "5,7,35,29", root / "field.png",
                     regions=[{"rect": [5, 7, 35, 29]}]).iloc[0]
    whole = cli_table(cli, tmp_path / "crop.bmp").iloc[0]
    assert crop["region"] == "crop"
    assert crop["pixels"] == 30 * 22 and crop["outside_pixels"] == 0
    assert [crop[c] for c in COUNTS] == [whole[c] for c in COUNTS]
    assert crop["green_share"] == whole["green_share"]


def test_grid_tiles_add_up_to_the_whole_picture(cli, pictures):
    path = pictures["root"] / "field.png"
    tiles = cli_table(cli, "--grid", "7x3", path, regions=chromvale.load_regions([]))
    whole = cli_table(cli, path).iloc[0]
    assert list(tiles["region"]) == [f"{r}-{c}" for r in range(1, 4) for c in range(1, 8)]
    assert (tiles["outside_pixels"] == 0).all()
    assert tiles["pixels"].sum() == 60 * 40
    assert [tiles[c].sum() for c in COUNTS] == [whole[c] for c in COUNTS]
    # Column i covers floor(i * 60 / 7) .. floor((i + 1) * 60 / 7) - 1.
    widths = [(i + 1) * 60 // 7 - i * 60 // 7 for i in range(7)]
    heights = [(j + 1) * 40 // 3 - j * 40 // 3 for j in range(3)]
    assert list(tiles["pixels"]) == [w * h for h in heights for w in widths]


def test_a_regions_file_of_every_kind_carries_its_ids_and_fields(cli, pictures, tmp_path):
    items = [
        {"id": "north", "rect": [0, 0, 60, 10], "fields": {"variety": "Mira", "rep": 1}},
        {"polygon": [[[10, 10], [50, 10], [50, 35], [10, 35]], [[20, 15], [40, 15], [40, 30],
                                                                [20, 30]]],
         "fields": {"variety": "Odin", "rep": 2}},
        {"rect": [-10, -10, 10, 10]},
        {"rect": [10.6, 10.6, 10.9, 10.9]},
        {"grid": {"corners": [[5, 5], [55, 8], [52, 38], [2, 35]], "rows": 2, "cols": 3,
                  "inset": [0.1, 0.1]}},
        {"mask": str(pictures["root"] / "roi.png")},
        {"mask": str(pictures["root"] / "roi.png"), "inside": "zero", "id": "outside-roi"},
        {"labels": str(pictures["root"] / "labels.png")},
        {"id": "flat", "rect": [5, 5, 5, 30]},  # no width: an empty region, not an error
    ]
    path = regions_file(tmp_path, items)
    table = cli_table(cli, "--regions", path, pictures["root"] / "field.png", regions=path)
    assert list(table.columns[:5]) == ["file", "region", "variety", "rep", "width"]
    assert list(table.columns[-3:]) == ["outside_pixels", "error", "error_kind"]
    grid_ids = [f"{r}-{c}" for r in (1, 2) for c in (1, 2, 3)]
    assert list(table["region"]) == ["north", "2", "3", "4"] + grid_ids + [
        "6", "outside-roi", "3", "9", "flat"]
    by_id = table.set_index("region", drop=False)
    assert by_id.loc["north", "variety"] == "Mira" and by_id.loc["north", "rep"] == 1
    assert table["rep"].dtype == "Int64"
    assert by_id.loc["north", "pixels"] == 600
    assert table.iloc[1]["pixels"] == 40 * 25 - 20 * 15  # the hole is left out
    off = table.iloc[2]
    assert off["pixels"] == 100 and off["outside_pixels"] == 300
    empty = table.iloc[3]
    assert empty["pixels"] == 0 and pd.isna(empty["green_share"]) and pd.isna(empty["error"])
    masked = table[table["region"] == "6"].iloc[0]
    assert masked["pixels"] == int((pictures["mask"] != 0).sum())
    outside = table[table["region"] == "outside-roi"].iloc[0]
    assert masked["pixels"] + outside["pixels"] == 60 * 40
    flat = table.iloc[-1]
    assert flat["pixels"] == 0 and flat["outside_pixels"] == 0 and flat["area"] == 0
    assert flat["green_count"] == 0 and pd.isna(flat["green_share"]) and pd.isna(flat["error"])
    labelled = table.iloc[-3:-1]
    assert list(labelled["region"]) == ["3", "9"]
    assert list(labelled["pixels"]) == [40 * 20, 10 * 20]
    measured = table[table["pixels"] > 0]
    assert (measured[COUNTS].sum(axis=1) == measured["pixels"]).all()


def test_json_lines_nest_the_fields(cli, pictures, tmp_path):
    path = regions_file(tmp_path, [{"id": 7, "rect": [0, 0, 2, 2],
                                    "fields": {"plot.name": "a", "n": 3}}])
    done = run(cli, "stats", "--json", "--regions", path, pictures["root"] / "field.png")
    assert done.returncode == 0, done.stderr
    row = json.loads(done.stdout)
    assert row["region"] == "7" and row["fields"] == {"plot.name": "a", "n": 3}
    assert row["pixels"] == 4 and row["outside_pixels"] == 0


@pytest.mark.parametrize("content,word", [
    ("{not json", "JSON"),
    ('{"regions": [{"circle": [1, 2, 3]}]}', "circle"),
    ('{"regions": [{"polygon": [[[0, 0], [5, 5]]]}]}', "three"),
    ('{"regions": [{"id": "bow", "polygon": [[[0, 0], [10, 10], [10, 0], [0, 10]]]}]}', "bow"),
    ('{"regions": [{"grid": {"corners": [[0, 0], [9, 0], [9, 9], [0, 9]], "rows": 0, "cols": 2}}]}',
     "rows"),
    ('{"regions": [{"mask": "no-such-mask.png"}]}', "no-such-mask.png"),
    ('{"regions": [{"rect": [5, 0, 1, 4]}]}', "x0 <= x1"),  # corners likely swapped
])
def test_bad_regions_stop_the_command_before_any_picture(cli, tmp_path, content, word):
    path = tmp_path / "bad.json"
    path.write_text(content)
    done = run(cli, "stats", "--regions", path, tmp_path / "missing-picture.png")
    assert done.returncode == 2
    assert done.stdout == ""
    assert word.lower() in done.stderr.lower()
    assert "missing-picture" not in done.stderr


def test_masks_and_labels_of_16_bit_levels_are_refused(cli, pictures, tmp_path):
    # A 16-bit label 1 would be level 0 after scaling, and its pixels lost unseen.
    labels = (pictures["labels"] != 0).astype(np.uint16)
    Image.fromarray(labels).save(tmp_path / "wide.png")
    path = regions_file(tmp_path, [{"labels": "wide.png"}])
    done = run(cli, "stats", "--regions", path, pictures["root"] / "field.png")
    assert done.returncode == 2 and "8-bit" in done.stderr
    assert run(cli, "stats", "--mask", tmp_path / "wide.png",
               pictures["root"] / "field.png").returncode == 2


def test_a_picture_that_does_not_fit_its_mask_is_error_rows(cli, pictures):
    root = pictures["root"]
    done = run(cli, "stats", "--mask", root / "roi.png", root / "field.png", root / "small.png")
    assert done.returncode == 1
    rows = list(pd.read_csv(io.StringIO(done.stdout), keep_default_na=False).itertuples())
    assert [os.path.basename(r.file) for r in rows] == ["field.png", "small.png"]
    assert rows[0].error == "" and rows[0].pixels == str((pictures["mask"] != 0).sum())
    assert "30" in rows[1].error and rows[1].pixels == ""


def test_taken_is_the_exif_time_in_iso_8601(cli, tmp_path):
    rng = np.random.default_rng(3)
    # A time that never was (30 February, a second 60) is no time, as an empty one is not.
    for name, date, offset in [("a.jpg", "2024:06:12 10:30:00", "+02:00"),
                               ("b.jpg", "2024:06:13 07:05:09", None),
                               ("c.jpg", "0000:00:00 00:00:00", None), ("d.jpg", None, None),
                               ("e.jpg", "2024:02:30 12:00:00", None),
                               ("f.jpg", "2024:06:30 23:59:60", None),
                               ("g.jpg", "2023:02:29 08:00:00", "+01:00"),
                               ("h.jpg", "2024:02:29 23:59:59", None)]:
        exif = Image.Exif()
        tags = {}
        if date:
            tags[0x9003] = date  # DateTimeOriginal
        if offset:
            tags[0x9011] = offset  # OffsetTimeOriginal
        if tags:
            exif[0x8769] = tags  # the EXIF sub-IFD
        Image.fromarray(random_picture(rng, 8, 8)).save(tmp_path / name, exif=exif)
    table = cli_table(cli, tmp_path)
    assert list(table["taken"].fillna("")) == ["2024-06-12T10:30:00+02:00", "2024-06-13T07:05:09",
                                                "", "", "", "", "", "2024-02-29T23:59:59"]
    assert table["taken"].isna().sum() == 5
    pd.testing.assert_series_equal(chromvale.stats(tmp_path)["taken"], table["taken"])


def test_python_and_dask_give_the_batch_tools_rows(cli, pictures, tmp_path):
    root = pictures["root"]
    items = [{"id": "a", "rect": [3, 4, 33, 24], "fields": {"kind": "plot"}},
             {"grid": {"corners": [[0, 0], [60, 0], [60, 40], [0, 40]], "rows": 2, "cols": 2}},
             {"mask": str(root / "roi.png")}]
    path = regions_file(tmp_path, items)
    paths = [root / "field.png", root / "small.png"]
    expected = cli_table(cli, "--regions", path, *paths, regions=path)
    assert len(expected) == 2 * 6
    got = chromvale.stats(paths, regions=items, jobs=2)
    pd.testing.assert_frame_equal(got, expected)
    pd.testing.assert_frame_equal(chromvale.stats(paths, regions=path), expected)

    counted = chromvale.class_counts(pictures["picture"], regions=items)
    field = expected[expected["file"] == str(root / "field.png")].reset_index(drop=True)
    assert list(counted.columns) == ["region", "kind", "pixels"] + COUNTS + ["outside_pixels"]
    for column in counted.columns:
        assert list(counted[column]) == list(field[column]), column
    # The same counts whatever the threads, and BGR arrays in BGR order.
    bgr = np.ascontiguousarray(pictures["picture"][:, :, ::-1])
    pd.testing.assert_frame_equal(chromvale.class_counts(bgr, order="bgr", regions=items,
                                                         threads=3), counted)

    spread = chromvale.dask.stats(paths, regions=path, partition_size=1).compute(
        scheduler="threads")
    pd.testing.assert_frame_equal(spread.reset_index(drop=True), expected)
    with pytest.raises(TypeError):
        chromvale.dask.stats(paths, regions=chromvale.load_regions(items))


def test_regions_errors_in_python(pictures):
    with pytest.raises(chromvale.RegionsError) as caught:
        chromvale.load_regions([{"polygon": [[[0, 0], [1, 1]]]}])
    assert caught.value.japanese
    with pytest.raises(ValueError):
        chromvale.class_counts(np.zeros((5, 5, 3), np.uint8),
                               regions=[{"mask": str(pictures["root"] / "roi.png")}])


def test_overlay_draws_the_regions_over_a_small_copy(cli, pictures, tmp_path):
    root = pictures["root"]
    path = regions_file(tmp_path, [{"id": "A", "rect": [10, 10, 50, 30]}])
    out = tmp_path / "overlay.png"
    done = run(cli, "overlay", root / "field.png", "--regions", path, out, "--max-side", "30")
    assert done.returncode == 0, done.stderr
    with Image.open(out) as image:
        assert image.size == (30, 20)
        outline = np.asarray(image.convert("RGB"))
    assert (outline[5, 5:25] == (255, 230, 0)).all()  # the rect's top edge, halved
    done = run(cli, "overlay", root / "field.png", "--grid", "2x2", tmp_path / "grid.png",
                "--view", "green")
    assert done.returncode == 0, done.stderr
    assert run(cli, "overlay", root / "field.png", out).returncode == 2  # no regions


def test_the_plots_draw(pictures, tmp_path):
    root = pictures["root"]
    items = [{"grid": {"corners": [[0, 0], [60, 0], [60, 40], [0, 40]], "rows": 3, "cols": 4}}]
    fig = chromvale.plot.regions(root / "field.png", items, view="all")
    fig.savefig(tmp_path / "regions.png")
    table = chromvale.stats(root / "field.png", regions=items)
    fig = chromvale.plot.region_map(table, "green")
    fig.savefig(tmp_path / "map.png")
    with pytest.raises(ValueError):
        chromvale.plot.region_map(chromvale.stats(root / "field.png"), "green")
    rng = np.random.default_rng(5)
    for day in range(1, 6):
        exif = Image.Exif()
        exif[0x8769] = {0x9003: f"2024:06:{day:02d} 12:00:00"}
        picture = random_picture(rng, 40, 60)
        picture[..., 1] = np.clip(picture[..., 1].astype(int) + 20 * day, 0, 255)
        Image.fromarray(picture).save(tmp_path / f"day{day}.jpg", exif=exif)
    series = chromvale.stats(tmp_path, regions=[{"grid": {
        "corners": [[0, 0], [60, 0], [60, 40], [0, 40]], "rows": 1, "cols": 2}}])
    fig = chromvale.plot.over_time(series, "green")
    fig.savefig(tmp_path / "time.png")
    keep = os.environ.get("CHROMVALE_KEEP_PLOTS")
    if keep:
        for name in ("regions.png", "map.png", "time.png"):
            os.replace(tmp_path / name, os.path.join(keep, name))
