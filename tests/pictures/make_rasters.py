# SPDX-License-Identifier: MIT
"""Writes the many-band reader's fixtures into a folder, made with GDAL's own writer
(its Python bindings) and NumPy: rasters of every sample type, nodata values, NaN, mask
bands inside and beside the file, RGBA against RGB with an unmarked extra sample, five
bands with and without descriptions or wavelengths, and a cloud-optimised GeoTIFF.

For each fixture NAME it writes NAME.tif and NAME.raw, the samples as written: every band
in turn, row by row, in the band's type, native byte order; and, where the fixture has a
mask or validity to check, NAME.valid (a byte a pixel, 0 where the pixel has no data).
One line in manifest.txt for each: NAME TYPE BANDS WIDTH HEIGHT.
Exits with status 3 when GDAL's bindings are missing, so that the C++ test can name them.
"""
import os
import sys

import numpy as np

try:
    from osgeo import gdal
except ImportError:
    sys.exit(3)

gdal.UseExceptions()
out = sys.argv[1]
rng = np.random.default_rng(33)
manifest = []
TYPES = {
    "uint8": gdal.GDT_Byte, "uint16": gdal.GDT_UInt16, "int16": gdal.GDT_Int16,
    "uint32": gdal.GDT_UInt32, "int32": gdal.GDT_Int32, "float32": gdal.GDT_Float32,
    "float64": gdal.GDT_Float64,
}


def samples(dtype, bands, h, w):
    dt = np.dtype(dtype)
    if dt.kind == "f":
        return rng.normal(0, 1000, (bands, h, w)).astype(dt)
    info = np.iinfo(dt)
    return rng.integers(info.min, info.max, (bands, h, w), dtype=dt, endpoint=True)


def write(name, data, options=(), descriptions=None, nodata=None, colours=None,
          metadata=None, valid=None, mask=None, signed_bytes=False):
    bands, h, w = data.shape
    dtype = "int8" if signed_bytes else data.dtype.name
    gtype = gdal.GDT_Byte if signed_bytes else TYPES[data.dtype.name]
    opts = list(options) + (["PIXELTYPE=SIGNEDBYTE"] if signed_bytes else [])
    path = os.path.join(out, name + ".tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, bands, gtype, opts)
    for b in range(bands):
        band = ds.GetRasterBand(b + 1)
        band.WriteArray(data[b].view(np.uint8) if signed_bytes else data[b])
        if descriptions:
            band.SetDescription(descriptions[b])
        if nodata is not None and nodata[b] is not None:
            band.SetNoDataValue(nodata[b])
        if colours:
            band.SetColorInterpretation(colours[b])
        if metadata:
            band.SetMetadata(metadata[b])
    if mask is not None:
        ds.CreateMaskBand(gdal.GMF_PER_DATASET)
        ds.GetRasterBand(1).GetMaskBand().WriteArray(mask)
    ds = None
    np.ascontiguousarray(data).tofile(os.path.join(out, name + ".raw"))
    if valid is not None:
        np.ascontiguousarray(valid, dtype=np.uint8).tofile(os.path.join(out, name + ".valid"))
    manifest.append(f"{name} {dtype} {bands} {w} {h}")


H, W = 23, 37
# Every sample type, three bands, tiled and striped.
for dtype in ["uint8", "uint16", "int16", "uint32", "int32", "float32", "float64"]:
    write("type-" + dtype, samples(dtype, 3, H, W), ["TILED=YES", "BLOCKXSIZE=16",
                                                     "BLOCKYSIZE=16", "PHOTOMETRIC=MINISBLACK"])
write("type-int8", samples("int8", 2, H, W), signed_bytes=True)

# Five bands as multispectral cameras write them, with descriptions, with wavelengths only,
# and with nothing; and the same as RGB, whose colour bands the levels come from.
five = samples("uint16", 5, H, W)
write("five-described", five, ["PHOTOMETRIC=MINISBLACK", "TILED=YES", "BLOCKXSIZE=16",
                               "BLOCKYSIZE=16"],
      descriptions=["Blue", "Green", "Red", "NIR", "Red edge"])
write("five-wavelengths", five, ["PHOTOMETRIC=MINISBLACK"],
      metadata=[{"CENTRAL_WAVELENGTH_UM": v} for v in ["0.475", "0.56", "0.668", "0.842", "0.717"]])
write("five-plain", five, ["PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND"])

# RGB with a fourth band: unmarked (an RGB + NIR camera's NIR) and marked as alpha; and the
# RGB alone, whose pixels both must give.
rgbn = samples("uint8", 4, H, W)
rgbn[3, :4, :] = 0  # NIR of 0, which no reader may take for transparency
write("rgb-extra", rgbn, ["PHOTOMETRIC=RGB"])
write("rgba", rgbn, ["PHOTOMETRIC=RGB", "ALPHA=YES"])
write("rgb", rgbn[:3].copy(), ["PHOTOMETRIC=RGB"])

# An RGB mosaic whose nodata value is 0: pixels of 0 in every band have no data, a 0 in
# one band only is a value; the same bytes without the nodata value.
rgb0 = samples("uint8", 3, H, W)
rgb0[:, :5, :] = 0
rgb0[0, 10, :] = 0
valid0 = np.any(rgb0 != 0, axis=0)
write("rgb-nodata", rgb0, ["PHOTOMETRIC=RGB"], nodata=[0, 0, 0], valid=valid0)
write("rgb-plain", rgb0.copy(), ["PHOTOMETRIC=RGB"])

# Floats with NaN: a pixel is without data where both bands are NaN.
floats = samples("float32", 2, H, W)
floats[:, 3, :] = np.nan
floats[0, 4, :] = np.nan
write("float-nan", floats, valid=~np.all(np.isnan(floats), axis=0))

# A GeoTIFF's one nodata value, which every band shares, held by one band only: no pixel
# lacks data (the other band has a value there).
partial = samples("int16", 2, H, W)
partial[1][partial[1] == -9999] = 0
partial[0, :6, :] = -9999
write("nodata-one-band", partial, nodata=[-9999, -9999], valid=np.ones((H, W), bool))

# An internal mask, and one beside the file (NAME.tif.msk).
mask = np.where(rng.random((H, W)) < 0.3, 0, 255).astype(np.uint8)
gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")
write("mask-inside", samples("uint8", 3, H, W), ["PHOTOMETRIC=RGB"], mask=mask, valid=mask != 0)
gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "NO")
write("mask-beside", samples("uint16", 4, H, W), ["PHOTOMETRIC=MINISBLACK"], mask=mask,
      valid=mask != 0)
gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", None)

# A cloud-optimised GeoTIFF of the five described bands.
big = samples("uint16", 5, 300, 260)
write("cog-source", big, ["PHOTOMETRIC=MINISBLACK"],
      descriptions=["Blue", "Green", "Red", "NIR", "Red edge"])
gdal.Translate(os.path.join(out, "cog.tif"), os.path.join(out, "cog-source.tif"), format="COG",
               creationOptions=["BLOCKSIZE=128", "COMPRESS=DEFLATE", "OVERVIEWS=NONE"])
big.tofile(os.path.join(out, "cog.raw"))
manifest.append("cog uint16 5 260 300")

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
