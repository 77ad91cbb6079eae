# SPDX-License-Identifier: MIT
"""The field's measures (stats --indices) against independent references, whole pictures
and regions, masks and transparent pixels included: NumPy in float64 for the means,
spreads, quantiles, correlations and ratios; exact Python integers and fractions for
Canopeo's rule and Otsu's threshold. Python's table equals the CLI's, and the Dask ones
equal both."""
import io
import os
import subprocess
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import chromvale
import chromvale.dask
from conftest import cli_frame, random_picture, require_module, write_bmp

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, "..", "pictures", "data", "ojpeg_zackthecat_subsamp22_single_strip.tiff")
QUANTILES = (5, 10, 25, 50, 75, 90, 95)


# ---- References ------------------------------------------------------------------------

def canopeo_count(pixels, p1=Fraction(95, 100), p2=Fraction(95, 100), p3=Fraction(20)):
    """Canopeo's rule in exact fractions, pixel by pixel, as Python integers."""
    count = 0
    for r, g, b in pixels.tolist():
        if g > 0 and Fraction(r, g) < p1 and Fraction(b, g) < p2 and 2 * g - r - b > p3:
            count += 1
    return count


def otsu(values):
    """Otsu's threshold of whole numbers by trying every t, the variances as exact
    fractions; the smallest t of the largest; the one value when there is no split."""
    levels, counts = np.unique(values, return_counts=True)
    levels, counts = [int(v) for v in levels], [int(c) for c in counts]
    if len(levels) == 1:
        return levels[0], 0
    n, total = sum(counts), sum(v * c for v, c in zip(levels, counts))
    best, best_t, n0, s0 = None, None, 0, 0
    for i in range(len(levels) - 1):
        n0 += counts[i]
        s0 += levels[i] * counts[i]
        n1 = n - n0
        variance = Fraction(n0 * n1) * (Fraction(s0, n0) - Fraction(total - s0, n1)) ** 2
        if best is None or variance > best:
            best, best_t = variance, levels[i]
    return best_t, int((values > best_t).sum())


def share(count, pixels):
    """The percentage to two decimals, half up, as the table's shares."""
    hundredths = Fraction(count * 10000, pixels) + Fraction(1, 2)
    return (hundredths.numerator // hundredths.denominator) / 100


def expect_row(row, pixels):
    """Every measure of a row against the references for its pixels (an (N, 3) array)."""
    assert len(pixels) > 0
    x = pixels.astype(np.float64)
    for k, c in enumerate("rgb"):
        v = x[:, k]
        assert row[f"{c}_mean"] == pytest.approx(v.mean(), abs=6e-7), c
        assert row[f"{c}_std"] == pytest.approx(v.std(), abs=6e-7), c
        for q in QUANTILES:
            assert row[f"{c}_{q}_qtl"] == pytest.approx(np.quantile(v, q / 100), abs=1e-9), (c, q)
    for name, (i, j) in (("r_g_correl", (0, 1)), ("g_b_correl", (1, 2)), ("b_r_correl", (2, 0))):
        if x[:, i].std() == 0 or x[:, j].std() == 0:
            assert np.isnan(row[name]), name
        else:
            assert row[name] == pytest.approx(np.corrcoef(x[:, i], x[:, j])[0, 1], abs=6e-7), name
    total = x.mean(axis=0).sum()
    if total == 0:
        assert np.isnan(row["gcc"]) and np.isnan(row["rcc"])
    else:
        assert row["gcc"] == pytest.approx(x[:, 1].mean() / total, abs=6e-7)
        assert row["rcc"] == pytest.approx(x[:, 0].mean() / total, abs=6e-7)
    s = x.sum(axis=1)
    excess = 2 * x[:, 1] - x[:, 0] - x[:, 2]
    ratio = np.divide(excess, s, out=np.zeros_like(s), where=s > 0)
    assert row["exg_mean"] == pytest.approx(ratio.mean(), abs=6e-7)
    threshold, above = otsu(excess.astype(np.int64))
    assert row["exg_threshold"] == threshold
    assert row["exg_share"] == share(above, len(pixels))
    count = canopeo_count(pixels)
    assert row["canopeo_count"] == count
    assert row["canopeo_share"] == share(count, len(pixels))


def made_picture(seed, height=41, width=57):
    """Colours of every kind, with canopy greens, black, and a flat stretch."""
    rng = np.random.default_rng(seed)
    picture = random_picture(rng, height, width)
    picture[: height // 6, : width // 6] = 0  # black pixels
    noisy = picture[height // 4: height // 2, width // 3: 2 * width // 3]
    noisy[...] = rng.integers(0, 256, noisy.shape)
    canopy = picture[3 * height // 4:]
    canopy[...] = np.stack([rng.integers(20, 90, canopy.shape[:2]),
                            rng.integers(90, 220, canopy.shape[:2]),
                            rng.integers(10, 100, canopy.shape[:2])], axis=-1)
    return picture.astype(np.uint8)


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """A made picture, a real one (libtiff's photograph, as chromvale decodes it) as BMPs,
    and a picture of one red level, where no correlation with red exists."""
    root = tmp_path_factory.mktemp("indices")
    made = made_picture(3)
    write_bmp(root / "made.bmp", made)
    real = chromvale.read(REAL)
    write_bmp(root / "real.bmp", real)
    flat = made_picture(4, 9, 13)
    flat[..., 0] = 77
    write_bmp(root / "flat.bmp", flat)
    return root, {"made.bmp": made, "real.bmp": real, "flat.bmp": flat}


# ---- Whole pictures and regions --------------------------------------------------------

def test_whole_pictures_against_the_references(pictures):
    root, arrays = pictures
    table = chromvale.stats(root, indices=True, jobs=2)
    assert table["gcc"].dtype == "float64" and table["exg_threshold"].dtype == "Int64"
    for _, row in table.iterrows():
        expect_row(row, arrays[os.path.basename(row["file"])].reshape(-1, 3))


def test_regions_and_masks_against_the_references(pictures, tmp_path):
    root, arrays = pictures
    made = arrays["made.bmp"]
    rng = np.random.default_rng(9)
    mask = (rng.random(made.shape[:2]) < 0.3).astype(np.uint8) * 255
    Image.fromarray(mask).save(tmp_path / "mask.png")
    items = [{"id": "corner", "rect": [0, 0, 12, 9]},  # black and coloured
             {"id": "middle", "rect": [15, 8, 50, 33]},
             {"id": "mask", "mask": str(tmp_path / "mask.png")},
             {"id": "off", "rect": [200, 200, 210, 210]}]
    table = chromvale.stats(root / "made.bmp", regions=items, indices=True)
    rows = {row["region"]: row for _, row in table.iterrows()}
    expect_row(rows["corner"], made[0:9, 0:12].reshape(-1, 3))
    expect_row(rows["middle"], made[8:33, 15:50].reshape(-1, 3))
    expect_row(rows["mask"], made[mask != 0])
    # No pixel on the picture: every measure empty.
    index_columns = [c for c in table.columns if c.endswith(("_mean", "_std", "_qtl", "_correl"))
                     or c in ("gcc", "rcc", "exg_threshold", "exg_share", "canopeo_count",
                              "canopeo_share")]
    assert len(index_columns) == 37
    assert rows["off"][index_columns].isna().all()


def test_transparent_pixels_are_left_out(tmp_path):
    rng = np.random.default_rng(12)
    rgb = made_picture(7, 23, 31)
    alpha = rng.choice([0, 255], rgb.shape[:2]).astype(np.uint8)
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(tmp_path / "alpha.png")
    row = chromvale.stats(tmp_path / "alpha.png", indices=True, skip_transparent=True).iloc[0]
    expect_row(row, rgb[alpha != 0])
    everything = chromvale.stats(tmp_path / "alpha.png", indices=True).iloc[0]
    expect_row(everything, rgb.reshape(-1, 3))


@pytest.mark.parametrize("rule", [(1.05, 0.9, -3), (0.5, 2.25, 100), ("0.953", "0.9999", "20.5")])
def test_canopeo_parameters_decide_exactly(pictures, cli, rule):
    root, arrays = pictures
    table = chromvale.stats(root / "made.bmp", indices=True, canopeo=rule)
    p1, p2, p3 = (Fraction(str(v)) for v in rule)
    pixels = arrays["made.bmp"].reshape(-1, 3)
    assert table.loc[0, "canopeo_count"] == canopeo_count(pixels, p1, p2, p3)
    text = ",".join(str(v) for v in rule)
    assert cli_frame(cli, "--indices", "--canopeo", text, str(root / "made.bmp")).loc[
        0, "canopeo_count"] == table.loc[0, "canopeo_count"]


def test_bad_options_raise_naming_them(pictures):
    root, _ = pictures
    with pytest.raises(ValueError, match="canopeo"):
        chromvale.stats(root, indices=True, canopeo=(0.95, 0.95))
    with pytest.raises(ValueError, match="indices=True"):
        chromvale.stats(root, canopeo=(0.95, 0.95, 20))
    with pytest.raises(ValueError, match="taken_from_name"):
        chromvale.stats(root, taken_from_name="%Y-%m")


def cli_table(cli, *args, regions=None):
    """The CLI's CSV read with the types of the module's frame for the same columns."""
    done = subprocess.run([cli, "stats", *map(str, args)], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    meta = chromvale.stats([], regions=regions, indices=True)
    types = {c: str(t) for c, t in meta.dtypes.items()}
    return pd.read_csv(io.StringIO(done.stdout), keep_default_na=False, na_values=[""],
                       dtype=types)


@pytest.mark.parametrize("grid", [False, True])
def test_python_equals_the_cli(pictures, cli, grid):
    root, _ = pictures
    regions = chromvale._core.picture_grid(3, 2) if grid else None
    expected = cli_table(cli, "--indices", *(["--grid", "3x2"] if grid else []), root,
                         regions=regions)
    got = chromvale.stats(root, indices=True, regions=regions)
    pd.testing.assert_frame_equal(got, expected)
    assert got["gcc"].notna().all()


def test_dask_tables_equal_the_stats_tables(pictures, tmp_path):
    root, arrays = pictures
    expected = chromvale.stats(root, indices=True)
    got = chromvale.dask.stats(root, indices=True, partition_size=2).compute(scheduler="sync")
    pd.testing.assert_frame_equal(got, expected)
    # A tiled TIFF counted in windows: the tallies add up to the whole picture's.
    gdal = require_module("osgeo.gdal", "python3-gdal")
    made = np.tile(arrays["made.bmp"], (3, 3, 1))
    path = tmp_path / "tiled.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(path), made.shape[1], made.shape[0], 3,
                                              gdal.GDT_Byte, ["TILED=YES", "BLOCKXSIZE=16",
                                                              "BLOCKYSIZE=16"])
    for band in range(3):
        ds.GetRasterBand(band + 1).WriteArray(made[:, :, band])
    ds = None
    plots = [{"grid": {"corners": [[3, 2], [160, 9], [150, 118], [1, 110]], "rows": 3, "cols": 4}}]
    whole = chromvale.stats(path, regions=plots, indices=True, canopeo=(0.9, 1, 5))
    windows = chromvale.dask.region_stats(path, plots, window=40, indices=True,
                                          canopeo=(0.9, 1, 5)).compute(scheduler="sync")
    pd.testing.assert_frame_equal(windows.reset_index(drop=True), whole)
