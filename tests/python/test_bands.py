# SPDX-License-Identifier: MIT
"""Many-band rasters in the batch, made here with GDAL's Python bindings: five 16-bit bands
measured from their R, G and B, an RGB + NIR camera's unmarked extra sample that is no
alpha, nodata left out of every count (a mosaic with nodata 0 against the same mosaic with
alpha and --skip-transparent), plots over it against NumPy on GDAL's own rasterisation, a
picture without R, G and B, the caller's band names, and a cloud-optimised GeoTIFF's
windows on Dask."""
import subprocess

import numpy as np
import pandas as pd
import pytest

import chromvale
import chromvale.dask
from conftest import random_picture, require_module

gdal = require_module("osgeo.gdal", "python3-gdal")
ogr = require_module("osgeo.ogr", "python3-gdal")
osr = require_module("osgeo.osr", "python3-gdal")
gdal.UseExceptions()

COUNTS = [f"{c}_count" for c in chromvale.CLASSES] + ["none_count"]
SHARES = [f"{c}_share" for c in chromvale.CLASSES] + ["none_share"]
WIDTH, HEIGHT = 300, 200
ORIGIN_X, ORIGIN_Y, PIXEL = 500000.0, 5000000.0, 0.5


def utm():
    ref = osr.SpatialReference()
    ref.ImportFromEPSG(32632)
    ref.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return ref


def write(path, bands, dtype=gdal.GDT_Byte, options=(), nodata=None, descriptions=None):
    """bands: (count, height, width) samples, written as a georeferenced GeoTIFF."""
    count, height, width = bands.shape
    ds = gdal.GetDriverByName("GTiff").Create(str(path), width, height, count, dtype,
                                              list(options))
    ds.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
    ds.SetProjection(utm().ExportToWkt())
    for b in range(count):
        band = ds.GetRasterBand(b + 1)
        band.WriteArray(bands[b])
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if descriptions:
            band.SetDescription(descriptions[b])
    ds = None
    return path


def scale16(v):
    """The documented rule: round(v * 255 / 65535), in integers."""
    return ((v.astype(np.int64) * 510 + 65535) // (65535 * 2)).astype(np.uint8)


@pytest.fixture(scope="module")
def mosaic(tmp_path_factory):
    root = tmp_path_factory.mktemp("bands")
    rng = np.random.default_rng(33)
    rgb = np.moveaxis(random_picture(rng, HEIGHT, WIDTH), -1, 0).copy()
    # The mosaic's edge holds no data: 0 in every band, as photogrammetry tools write it.
    outside = np.zeros((HEIGHT, WIDTH), bool)
    outside[:, :40] = True
    outside[150:, :] = True
    outside[60:70, 100:140] = True
    rgb[:, outside] = 0
    rgb[rgb == 0] = 1
    rgb[:, outside] = 0
    write(root / "nodata.tif", rgb, nodata=0, options=["TILED=YES", "BLOCKXSIZE=64",
                                                       "BLOCKYSIZE=64"])
    alpha = np.where(outside, 0, 255).astype(np.uint8)
    write(root / "alpha.tif", np.concatenate([rgb, alpha[None]]), options=["ALPHA=YES"])
    write(root / "rgb.tif", rgb)
    nir = rng.integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8)
    nir[:50] = 0  # NIR of 0, which must drop no pixel
    write(root / "rgbn.tif", np.concatenate([rgb, nir[None]]), options=["PHOTOMETRIC=RGB"])
    five = rng.integers(0, 65536, (5, HEIGHT, WIDTH), dtype=np.uint16)
    write(root / "five.tif", five, gdal.GDT_UInt16, ["PHOTOMETRIC=MINISBLACK"],
          descriptions=["Blue", "Green", "Red", "NIR", "Red edge"])
    write(root / "five-plain.tif", five, gdal.GDT_UInt16, ["PHOTOMETRIC=MINISBLACK"])
    write(root / "five-plain-tiled.tif", five, gdal.GDT_UInt16,
          ["PHOTOMETRIC=MINISBLACK", "TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"])
    write(root / "five-levels.tif", np.stack([scale16(five[2]), scale16(five[1]),
                                              scale16(five[0])]))
    gdal.Translate(str(root / "cog.tif"), str(root / "five.tif"), format="COG",
                   creationOptions=["BLOCKSIZE=64", "OVERVIEWS=NONE", "COMPRESS=DEFLATE"])
    write(root / "empty.tif", np.zeros((3, 20, 30), np.uint8), nodata=0)
    plots = root / "plots.gpkg"
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(plots))
    layer = ds.CreateLayer("plots", utm(), ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("label", ogr.OFTInteger))
    for k in range(6):
        x0 = ORIGIN_X + 5 + (k % 3) * 48.3
        y0 = ORIGIN_Y - 5 - (k // 3) * 46.1
        ring = ogr.Geometry(ogr.wkbLinearRing)
        for x, y in [(x0, y0), (x0 + 40.2, y0 - 1.3), (x0 + 41.1, y0 - 40.7), (x0 + 0.7, y0 - 39.6),
                     (x0, y0)]:
            ring.AddPoint_2D(x, y)
        polygon = ogr.Geometry(ogr.wkbPolygon)
        polygon.AddGeometry(ring)
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(polygon)
        feature.SetField("label", k + 1)
        layer.CreateFeature(feature)
    ds = None
    return {"root": root, "rgb": rgb, "outside": outside, "five": five, "plots": plots}


def one(path, **options):
    table = chromvale.stats(path, **options)
    assert len(table) == 1
    return table.iloc[0]


def test_five_bands_are_measured_from_their_r_g_b(mosaic):
    root = mosaic["root"]
    five = one(root / "five.tif")
    levels = one(root / "five-levels.tif")
    assert pd.isna(five["error"]) and five["colour_space"] == "srgb"
    assert list(five[COUNTS]) == list(levels[COUNTS])
    assert five["pixels"] == WIDTH * HEIGHT and five["nodata_pixels"] == 0


def test_an_unmarked_extra_sample_is_a_band_not_alpha(mosaic):
    root = mosaic["root"]
    rgb = one(root / "rgb.tif", skip_transparent=True)
    rgbn = one(root / "rgbn.tif", skip_transparent=True)
    assert rgbn["transparent_count"] == 0
    assert list(rgbn[COUNTS]) == list(rgb[COUNTS])
    assert rgbn["pixels"] == WIDTH * HEIGHT


def test_nodata_is_left_out_as_alpha_is_with_skip_transparent(mosaic):
    root = mosaic["root"]
    nodata = one(root / "nodata.tif")
    alpha = one(root / "alpha.tif", skip_transparent=True)
    outside = int(mosaic["outside"].sum())
    assert nodata["nodata_pixels"] == outside == alpha["transparent_count"]
    assert nodata["pixels"] == WIDTH * HEIGHT - outside == alpha["pixels"]
    assert list(nodata[COUNTS]) == list(alpha[COUNTS])
    assert list(nodata[SHARES]) == list(alpha[SHARES])
    # The same bytes without the nodata value count the edge as pixels of no class.
    plain = one(root / "rgb.tif")
    assert plain["pixels"] == WIDTH * HEIGHT and plain["none_count"] > nodata["none_count"]


def test_plots_leave_nodata_out_as_numpy_on_gdals_rasterisation(mosaic, tmp_path):
    root, plots = mosaic["root"], mosaic["plots"]
    table = chromvale.stats(root / "nodata.tif", regions=plots)
    alpha = chromvale.stats(root / "alpha.tif", regions=plots, skip_transparent=True)
    labels = gdal.GetDriverByName("MEM").Create("", WIDTH, HEIGHT, 1, gdal.GDT_UInt16)
    labels.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
    labels.SetProjection(utm().ExportToWkt())
    gdal.Rasterize(labels, str(plots), attribute="label")
    label = labels.GetRasterBand(1).ReadAsArray()
    outside = mosaic["outside"]
    for k, row in table.iterrows():
        inside = label == k + 1
        assert row["pixels"] == int((inside & ~outside).sum())
        assert row["nodata_pixels"] == int((inside & outside).sum())
    assert table["nodata_pixels"].sum() > 0
    pd.testing.assert_frame_equal(table[COUNTS + SHARES + ["pixels"]],
                                  alpha[COUNTS + SHARES + ["pixels"]])


def test_a_picture_of_nodata_only_has_empty_shares(mosaic):
    row = one(mosaic["root"] / "empty.tif")
    assert pd.isna(row["error"]) and row["pixels"] == 0 and row["nodata_pixels"] == 600
    assert row[SHARES].isna().all()


def test_a_picture_without_r_g_b_has_empty_class_cells_and_no_error(mosaic):
    row = one(mosaic["root"] / "five-plain.tif")
    assert pd.isna(row["error"]) and row["colour_space"] == "none"
    assert row["pixels"] == WIDTH * HEIGHT
    assert row[COUNTS + SHARES].isna().all()


def test_band_names_given_and_refused(mosaic, cli):
    root = mosaic["root"]
    named = one(root / "five-plain.tif", bands=["B", "G", "R", "N", "RE"])
    assert list(named[COUNTS]) == list(one(root / "five.tif")[COUNTS])
    table = chromvale.stats([root / "rgb.tif", root / "five-plain.tif"], bands="B,G,R,N,RE")
    assert list(table["error_kind"].fillna("")) == ["unsupported", ""]
    assert "the picture has 3 bands other than alpha (R, G, B)" in table["error"][0]
    done = subprocess.run([cli, "stats", "--bands", "B,G,R,N,RE", str(root / "rgb.tif")],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 1 and "5 band names were given (B, G, R, N, RE)" in done.stdout
    with pytest.raises(ValueError, match="given twice"):
        chromvale.stats(root / "rgb.tif", bands="R,G,r")
    spread = chromvale.dask.stats([root / "rgb.tif", root / "five-plain.tif"],
                                  bands="B,G,R,N,RE").compute(scheduler="sync")
    pd.testing.assert_frame_equal(spread.reset_index(drop=True), table)


def test_cloud_optimised_windows_give_the_batch_tools_rows(mosaic):
    root, plots = mosaic["root"], mosaic["plots"]
    for name in ("cog.tif", "nodata.tif", "five-plain-tiled.tif"):
        expected = chromvale.stats(root / name, regions=plots)
        assert expected["error"].isna().all()
        frame = chromvale.dask.region_stats(root / name, plots, window=70)
        windows = [k for k in dict(frame.__dask_graph__()) if "count_window" in str(k)]
        assert windows, name
        got = frame.compute(scheduler="sync")
        pd.testing.assert_frame_equal(got.reset_index(drop=True), expected)
