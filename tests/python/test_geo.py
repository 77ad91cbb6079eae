# SPDX-License-Identifier: MIT
"""Plots of the geodata world over GeoTIFFs: GeoPackages, GeoJSON and shapefiles made here
with GDAL, in other CRSs than the picture, measured by chromvale-cli and the Python and
Dask functions, against GDAL's own rasterisation of the same polygons and against an
exact reference of the centre rule; the features written back, GeoDataFrames in and out,
and every refusal."""
import io
import json
import os
import subprocess
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import chromvale
import chromvale.dask
import chromvale.plot
from conftest import random_picture, require_module

gdal = require_module("osgeo.gdal", "python3-gdal")
ogr = require_module("osgeo.ogr", "python3-gdal")
osr = require_module("osgeo.osr", "python3-gdal")
gpd = require_module("geopandas", "python3-geopandas")
gdal.UseExceptions()

COUNTS = [f"{c}_count" for c in chromvale.CLASSES] + ["none_count"]
WIDTH, HEIGHT = 400, 240
# The picture's georeference: UTM zone 32N, 0.5 m pixels, north up.
ORIGIN_X, ORIGIN_Y, PIXEL = 500000.0, 5000000.0, 0.5
UTM, WGS84, MERCATOR = 32632, 4326, 3857


def crs(epsg):
    ref = osr.SpatialReference()
    ref.ImportFromEPSG(epsg)
    ref.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return ref


def run(cli, *args):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, check=False)


def cli_table(cli, *args, regions=None):
    done = run(cli, "stats", *args)
    assert done.returncode in (0, 1), done.stderr
    meta = chromvale.stats([], regions=regions)
    types = {c: str(t) for c, t in meta.dtypes.items()}
    return pd.read_csv(io.StringIO(done.stdout), keep_default_na=False, na_values=[""],
                       dtype=types)


def write_geotiff(path, picture, tiled=True, georeferenced=True):
    options = ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=32"] if tiled else []
    ds = gdal.GetDriverByName("GTiff").Create(str(path), picture.shape[1], picture.shape[0], 3,
                                              gdal.GDT_Byte, options)
    if georeferenced:
        ds.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
        ds.SetProjection(crs(UTM).ExportToWkt())
    for band in range(3):
        ds.GetRasterBand(band + 1).WriteArray(picture[:, :, band])
    ds = None


def plot_rings(rng):
    """Twelve quadrilaterals in UTM, apart from each other, inside the picture, their
    corners jittered off any pixel's centre, and one square with a hole."""
    rings = []
    for row in range(3):
        for col in range(4):
            x0 = ORIGIN_X + 8 + col * 35.0
            y0 = ORIGIN_Y - 8 - row * 30.0
            corners = [(x0, y0), (x0 + 27, y0 - 2), (x0 + 29, y0 - 24), (x0 + 1, y0 - 22)]
            rings.append([[(x + rng.uniform(-1, 1), y + rng.uniform(-1, 1)) for x, y in corners]])
    outer = [(ORIGIN_X + 150.3, ORIGIN_Y - 10.1), (ORIGIN_X + 195.2, ORIGIN_Y - 10.7),
             (ORIGIN_X + 194.6, ORIGIN_Y - 50.3), (ORIGIN_X + 150.9, ORIGIN_Y - 49.9)]
    hole = [(ORIGIN_X + 162.1, ORIGIN_Y - 20.2), (ORIGIN_X + 180.3, ORIGIN_Y - 20.9),
            (ORIGIN_X + 180.7, ORIGIN_Y - 35.3), (ORIGIN_X + 162.4, ORIGIN_Y - 34.6)]
    rings.append([outer, hole])
    return rings


def write_plots(path, driver, epsg, polygons, fields=True, transform_from=UTM):
    """The polygons (rings in transform_from's CRS) as a layer in epsg, with a plot_id,
    an integer, a real and a label field numbering them from 1."""
    to = osr.CoordinateTransformation(crs(transform_from), crs(epsg))
    ds = ogr.GetDriverByName(driver).CreateDataSource(str(path))
    layer = ds.CreateLayer("plots", crs(epsg), ogr.wkbPolygon)
    if fields:
        for name, kind in [("plot_id", ogr.OFTString), ("rep", ogr.OFTInteger),
                           ("dose", ogr.OFTReal), ("label", ogr.OFTInteger)]:
            layer.CreateField(ogr.FieldDefn(name, kind))
    for k, rings in enumerate(polygons):
        polygon = ogr.Geometry(ogr.wkbPolygon)
        for points in rings:
            ring = ogr.Geometry(ogr.wkbLinearRing)
            for x, y in points + [points[0]]:
                tx, ty, _ = to.TransformPoint(x, y)
                ring.AddPoint_2D(tx, ty)
            polygon.AddGeometry(ring)
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(polygon)
        if fields:
            feature.SetField("plot_id", f"P-{k + 1:02d}")
            feature.SetField("rep", k % 3 + 1)
            feature.SetField("dose", 0.5 * k)
            feature.SetField("label", k + 1)
        layer.CreateFeature(feature)
    ds = None


@pytest.fixture(scope="module")
def field(tmp_path_factory):
    root = tmp_path_factory.mktemp("geo")
    rng = np.random.default_rng(18)
    picture = random_picture(rng, HEIGHT, WIDTH)
    write_geotiff(root / "ortho.tif", picture)
    write_geotiff(root / "strips.tif", picture, tiled=False)
    polygons = plot_rings(rng)
    files = {
        "gpkg": (root / "plots.gpkg", "GPKG", WGS84),
        "geojson": (root / "plots.geojson", "GeoJSON", UTM),
        "shp": (root / "plots.shp", "ESRI Shapefile", MERCATOR),
    }
    for path, driver, epsg in files.values():
        write_plots(path, driver, epsg, polygons)
    return {"root": root, "picture": picture, "polygons": polygons,
            "files": {k: v[0] for k, v in files.items()}}


def gdal_labels(field, plots):
    """GDAL's own rasterisation of the plots (pixel centres inside, the default) over the
    picture's grid, each pixel the label of its plot, 0 for none."""
    ds = gdal.GetDriverByName("MEM").Create("", WIDTH, HEIGHT, 1, gdal.GDT_UInt16)
    ds.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
    ds.SetProjection(crs(UTM).ExportToWkt())
    gdal.Rasterize(ds, str(plots), attribute="label")
    return ds.GetRasterBand(1).ReadAsArray()


@pytest.mark.parametrize("kind", ["gpkg", "geojson", "shp"])
def test_plots_in_any_crs_count_the_pixels_gdal_rasterizes(cli, field, kind):
    plots = field["files"][kind]
    table = cli_table(cli, "--regions", plots, "--id-field", "plot_id", field["root"] / "ortho.tif",
                      regions=chromvale.load_regions(plots, id_field="plot_id"))
    labels = gdal_labels(field, plots)
    assert list(table["region"]) == [f"P-{k + 1:02d}" for k in range(13)]
    assert table["error"].isna().all() and (table["outside_pixels"] == 0).all()
    for k, row in table.iterrows():
        inside = field["picture"][labels == k + 1]
        assert row["pixels"] == len(inside) > 0, row["region"]
        expected = chromvale.class_counts(inside[np.newaxis])
        assert [row[c] for c in COUNTS] == [expected[c.rsplit("_", 1)[0]] for c in COUNTS]
    # The holed plot's area in square metres, the hole left out, whatever CRS it came in.
    outer, hole = field["polygons"][-1]
    assert table["area"].iloc[-1] == pytest.approx(shoelace(outer) - shoelace(hole), rel=1e-6)
    assert table["rep"].dtype == "Int64" and list(table["rep"][:3]) == [1, 2, 3]


def shoelace(points):
    x = np.array([p[0] for p in points]) - points[0][0]
    y = np.array([p[1] for p in points]) - points[0][1]
    return abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))) / 2


def centre_inside(rings, cx, cy):
    """The centre rule, plainly and exactly: crossings of the centre's row with every edge
    (each covering y_min <= y < y_max) to the right of or at the centre, even-odd."""
    inside = False
    for ring in rings:
        for (x1, y1), (x2, y2) in zip(ring, ring[1:] + ring[:1]):
            if y1 == y2:
                continue
            if y1 > y2:
                x1, y1, x2, y2 = x2, y2, x1, y1
            if y1 <= cy < y2:
                x = x1 + (cy - y1) * (x2 - x1) / (y2 - y1)
                if cx < x:
                    inside = not inside
    return inside


def test_pixel_coordinates_follow_the_exact_centre_rule(cli, field, tmp_path):
    # Vertices on a quarter-pixel lattice, so that many centres lie exactly on edges; some
    # plots run off the picture, and count all their pixels with outside_pixels.
    rng = np.random.default_rng(5)
    polygons = []
    for _ in range(6):
        cx, cy = rng.integers(20, 180), rng.integers(20, 130)
        points = [(Fraction(int(cx + dx * 4 + rng.integers(-12, 13)), 4),
                   Fraction(int(cy + dy * 4 + rng.integers(-12, 13)), 4))
                  for dx, dy in [(-30, -20), (30, -24), (28, 22), (-26, 20)]]
        polygons.append([points])
    path = tmp_path / "pixels.geojson"
    write_plots(path, "GeoJSON", UTM,
                [[[(float(x), float(y)) for x, y in ring] for ring in rings] for rings in polygons],
                transform_from=UTM)
    table = cli_table(cli, "--regions", path, "--pixel-coordinates", field["root"] / "ortho.tif",
                      regions=chromvale.load_regions(path, pixel_coordinates=True))
    for rings, (_, row) in zip(polygons, table.iterrows()):
        xs = [p[0] for p in rings[0]]
        ys = [p[1] for p in rings[0]]
        expected = sum(centre_inside(rings, Fraction(2 * c + 1, 2), Fraction(2 * r + 1, 2))
                       for r in range(int(min(ys)) - 1, int(max(ys)) + 2)
                       for c in range(int(min(xs)) - 1, int(max(xs)) + 2))
        assert row["pixels"] + row["outside_pixels"] == expected


@pytest.mark.parametrize("suffix", [".gpkg", ".geojson"])
def test_out_writes_the_features_back_with_the_shares(cli, field, tmp_path, suffix):
    plots = field["files"]["gpkg"]
    out = tmp_path / f"shares{suffix}"
    pictures = [field["root"] / "ortho.tif", field["root"] / "strips.tif"]
    done = run(cli, "stats", "--regions", plots, "--out", out, *pictures)
    assert done.returncode == 0, done.stderr
    table = pd.read_csv(io.StringIO(done.stdout), keep_default_na=False)
    ds = ogr.Open(str(out))
    layer = ds.GetLayer(0)
    assert layer.GetSpatialRef().GetAuthorityCode(None) == str(WGS84)
    features = list(layer)
    assert len(features) == len(table) == 2 * 13
    source_ds = ogr.Open(str(plots))
    source = list(source_ds.GetLayer(0))
    for k, (feature, (_, row)) in enumerate(zip(features, table.iterrows())):
        assert feature.GetField("file") == row["file"]
        assert feature.GetField("plot_id") == source[k % 13].GetField("plot_id")
        assert feature.GetField("green_share") == pytest.approx(float(row["green_share"]))
        assert feature.GetField("pixels") == int(row["pixels"])
        assert feature.GetGeometryRef().Equals(source[k % 13].GetGeometryRef())
    assert not [p for p in os.listdir(tmp_path) if ".partial-" in p]


def test_geodataframes_in_and_out(cli, field):
    plots = field["files"]["gpkg"]
    frame = gpd.read_file(plots).set_index("plot_id")
    tif = field["root"] / "ortho.tif"
    expected = cli_table(cli, "--regions", plots, "--id-field", "plot_id", tif,
                         regions=chromvale.load_regions(plots, id_field="plot_id"))
    got = chromvale.stats(tif, regions=frame)
    pd.testing.assert_frame_equal(got, expected)
    back = chromvale.region_stats(tif, frame)
    assert isinstance(back, gpd.GeoDataFrame) and back.crs == frame.crs
    assert list(back.index) == list(frame.index)
    assert list(back["rep"]) == list(frame["rep"])
    assert list(back["green_share"]) == list(expected["green_share"])
    assert back.geometry.equals(frame.geometry)
    fig = chromvale.plot.region_map(back, "green")
    assert len(fig.axes[0].collections) >= 1
    # An array has no georeference: the frame's CRS is refused, pixel coordinates are not.
    with pytest.raises(chromvale.RegionsError, match="georeference"):
        chromvale.class_counts(field["picture"], regions=frame)
    pixels = gpd.GeoDataFrame(geometry=gpd.GeoSeries.from_wkt(
        ["POLYGON ((10 10, 40 10, 40 30, 10 30, 10 10))"]))
    counted = chromvale.class_counts(field["picture"], regions=pixels)
    direct = chromvale.class_counts(field["picture"][10:30, 10:40])
    assert counted["pixels"][0] == 600 and counted["green_count"][0] == direct.green


@pytest.mark.parametrize("window", [64, 150, 100000])
def test_dask_windows_give_the_batch_tools_rows(cli, field, window):
    plots = field["files"]["shp"]
    for picture in ("ortho.tif", "strips.tif"):
        path = field["root"] / picture
        expected = cli_table(cli, "--regions", plots, path, regions=plots)
        frame = chromvale.dask.region_stats(path, plots, window=window)
        got = frame.compute(scheduler="threads").reset_index(drop=True)
        pd.testing.assert_frame_equal(got, expected)


def test_dask_windows_on_two_workers(cli, field):
    distributed = require_module("distributed", "python3-distributed")
    frame = gpd.read_file(field["files"]["geojson"])
    path = field["root"] / "ortho.tif"
    expected = chromvale.stats(path, regions=frame)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        got = client.compute(chromvale.dask.region_stats(path, frame, window=96)).result()
    pd.testing.assert_frame_equal(got.reset_index(drop=True), expected)


def bow_tie(tmp_path):
    path = tmp_path / "bow.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"plot_id": "ok"},
         "geometry": {"type": "Polygon", "coordinates": [[[9.0, 45.1], [9.001, 45.1],
                                                          [9.001, 45.101], [9.0, 45.1]]]}},
        {"type": "Feature", "properties": {"plot_id": "bow"},
         "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [10, 10], [10, 0], [0, 10],
                                                          [0, 0]]]}}]}))
    return path


def points(tmp_path):
    path = tmp_path / "points.geojson"
    path.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]}))
    return path


def garbage(tmp_path):
    path = tmp_path / "plots.gpkg"
    path.write_bytes(b"\x00\x01 not a GeoPackage at all")
    return path


@pytest.mark.parametrize("make,options,words", [
    (bow_tie, ["--id-field", "plot_id"], ["'bow'", "Self-intersection", "5 5", "--make-valid"]),
    (bow_tie, ["--id-field", "variety"], ["variety", "plot_id"]),
    (points, [], ["Point", "polygon"]),
    (garbage, [], ["plots.gpkg", "GeoPackage"]),
])
def test_bad_geodata_stops_before_any_picture(cli, field, tmp_path, make, options, words):
    done = run(cli, "stats", "--regions", make(tmp_path), *options, field["root"] / "ortho.tif")
    assert done.returncode == 2, done.stderr
    assert done.stdout == ""
    for word in words:
        assert word in done.stderr


def test_each_face_names_its_own_options(cli, field, tmp_path):
    """One error, with its option: the CLI says --id-field and --make-valid, Python says
    id_field and make_valid=True, each where the other's spelling would be."""
    tif = field["root"] / "ortho.tif"
    plots = gpd.read_file(bow_tie(tmp_path))
    with pytest.raises(chromvale.RegionsError) as raised:
        chromvale.region_stats(tif, plots, id_field="nope")
    assert str(raised.value).startswith("id_field: the layer of ")
    assert "'nope'" in str(raised.value) and "--" not in str(raised.value)
    with pytest.raises(chromvale.RegionsError) as raised:
        chromvale.region_stats(tif, plots, id_field="plot_id")
    assert "(make_valid=True repairs it)" in str(raised.value) and "--" not in str(raised.value)
    done = run(cli, "stats", "--regions", bow_tie(tmp_path), "--id-field", "nope", tif)
    assert done.returncode == 2 and "--id-field: the layer of " in done.stderr, done.stderr
    with pytest.raises(ValueError, match=r"^window: 1 or 3 days, not 2$"):
        chromvale.days(chromvale.stats([], indices=True), window=2)
    with pytest.raises(ValueError, match=r"give utc_offset=$"):
        chromvale.days(pd.DataFrame({"file": ["a.jpg"], "taken": ["2024-06-01T12:00:00"],
                                     "error": [None], "r_mean": [80.0], "g_mean": [120.0],
                                     "b_mean": [60.0], "gcc": [0.46], "rcc": [0.31]}),
                       site=(45, 9))


def test_fields_named_like_columns_are_renamed_alike_everywhere(cli, field, tmp_path):
    """A field named like a column, in any case, gets "field_" before its name by one
    rule: in the CSV, in the features written back, and in a GeoDataFrame's columns."""
    plots = tmp_path / "clash.gpkg"
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(str(plots))
    layer = ds.CreateLayer("plots", crs(UTM), ogr.wkbPolygon)
    names = ["Pixels", "width", "Field_Width", "note"]
    for name in names:
        layer.CreateField(ogr.FieldDefn(name, ogr.OFTString))
    for k, rings in enumerate(field["polygons"][:3]):
        polygon = ogr.CreateGeometryFromWkt(
            "POLYGON ((" + ", ".join(f"{x} {y}" for x, y in rings[0] + [rings[0][0]]) + "))")
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetGeometry(polygon)
        for name in names:
            feature.SetField(name, f"{name}-{k}")
        layer.CreateFeature(feature)
    ds = None
    renamed = {"Pixels": "field_Pixels", "width": "field_width",
               "Field_Width": "field_Field_Width", "note": "note"}
    out = tmp_path / "back.gpkg"
    tif = field["root"] / "ortho.tif"
    done = run(cli, "stats", "--regions", plots, "--out", out, tif)
    assert done.returncode == 0, done.stderr
    header = done.stdout.split("\n", 1)[0].split(",")
    assert header[2:6] == [renamed[n] for n in names]
    written_ds = ogr.Open(str(out))
    defn = written_ds.GetLayer(0).GetLayerDefn()
    written = [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())]
    assert written[:4] == [renamed[n] for n in names]
    assert "pixels" in written and "width" in written
    frame = gpd.read_file(plots)
    back = chromvale.region_stats(tif, frame)
    for name in names:
        assert list(back[renamed[name]]) == list(frame[name])
    table = pd.read_csv(io.StringIO(done.stdout), keep_default_na=False)
    assert list(back["pixels"]) == list(table["pixels"])


def test_make_valid_repairs_and_says_so(cli, field, tmp_path):
    path = bow_tie(tmp_path)
    table = cli_table(cli, "--regions", path, "--id-field", "plot_id", "--make-valid",
                      "--pixel-coordinates", field["root"] / "ortho.tif",
                      regions=chromvale.load_regions(path, id_field="plot_id", make_valid=True,
                                                     pixel_coordinates=True))
    assert list(table["made_valid"]) == ["false", "true"]
    # The two triangles of the repaired bow tie: 25 centres in each... of its halves.
    assert table["pixels"].iloc[1] == sum(
        centre_inside([[(0, 0), (5, 5), (0, 10)]], c + 0.5, r + 0.5) +
        centre_inside([[(10, 0), (5, 5), (10, 10)]], c + 0.5, r + 0.5)
        for r in range(10) for c in range(10))


def test_map_coordinates_over_a_picture_without_georeference_are_error_rows(cli, field,
                                                                            tmp_path):
    plain = tmp_path / "plain.tif"
    write_geotiff(plain, field["picture"], georeferenced=False)
    plots = field["files"]["gpkg"]
    done = run(cli, "stats", "--regions", plots, plain, field["root"] / "ortho.tif")
    assert done.returncode == 1
    rows = pd.read_csv(io.StringIO(done.stdout), keep_default_na=False)
    failed, measured = rows[rows["file"] == str(plain)], rows[rows["file"] != str(plain)]
    assert len(failed) == len(measured) == 13
    assert failed["error"].str.contains("georeference").all() and (failed["pixels"] == "").all()
    assert (measured["error"] == "").all()
    assert "WGS 84" in done.stderr
    # Taken as pixels, the same file measures the picture without georeference.
    done = run(cli, "stats", "--regions", plots, "--pixel-coordinates", plain)
    assert done.returncode == 0, done.stderr


def test_overlay_places_map_coordinates(cli, field, tmp_path):
    out = tmp_path / "check.png"
    done = run(cli, "overlay", field["root"] / "ortho.tif", "--regions", field["files"]["gpkg"],
               out)
    assert done.returncode == 0, done.stderr
    assert out.stat().st_size > 0


def test_out_needs_features(cli, field, tmp_path):
    items = tmp_path / "ours.json"
    items.write_text(json.dumps({"regions": [{"rect": [0, 0, 5, 5]}]}))
    for regions, out, word in [(items, "a.gpkg", "GeoJSON"),
                               (field["files"]["gpkg"], "a.shp", ".gpkg")]:
        done = run(cli, "stats", "--regions", regions, "--out", tmp_path / out,
                   field["root"] / "ortho.tif")
        assert done.returncode == 2 and word in done.stderr, done.stderr


@pytest.mark.parametrize("bands,kind,options", [
    (1, "Byte", ["TILED=YES", "BLOCKXSIZE=48", "BLOCKYSIZE=48"]),
    (3, "UInt16", ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=16", "ENDIANNESS=BIG",
                   "PHOTOMETRIC=RGB"]),
    (4, "Byte", ["TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "BIGTIFF=YES", "ALPHA=YES"]),
    (3, "Byte", ["TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=JPEG",
                 "PHOTOMETRIC=YCBCR"]),
    # Tiles of separate planes, which the stream reads through libtiff: one task reads it.
    (3, "Byte", ["TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "INTERLEAVE=BAND"]),
])
def test_windows_read_every_sample_layout(field, tmp_path, bands, kind, options):
    rng = np.random.default_rng(bands)
    dtype = np.uint16 if kind == "UInt16" else np.uint8
    samples = rng.integers(0, np.iinfo(dtype).max, (HEIGHT, WIDTH, bands), endpoint=True)
    path = tmp_path / "layout.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(path), WIDTH, HEIGHT, bands,
                                              gdal.GetDataTypeByName(kind), options)
    ds.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
    ds.SetProjection(crs(UTM).ExportToWkt())
    for band in range(bands):
        ds.GetRasterBand(band + 1).WriteArray(samples[:, :, band].astype(dtype))
    ds = None
    plots = field["files"]["gpkg"]
    expected = chromvale.stats(path, regions=plots)
    assert expected["error"].isna().all() and expected["pixels"].sum() > 0
    frame = chromvale.dask.region_stats(path, plots, window=70)
    windows = [k for k in dict(frame.__dask_graph__()) if "count_window" in str(k)]
    assert bool(windows) == ("INTERLEAVE=BAND" not in options)
    got = frame.compute(scheduler="sync")
    pd.testing.assert_frame_equal(got.reset_index(drop=True), expected)
