# SPDX-License-Identifier: MIT
"""chromvale-cli on pictures of every format, made by Pillow (and HEIC by libvips' HEIF
encoder, the only one at hand; it is not the reader under test): one table for a mixed
folder, in which each lossless file counts as the same pixels saved as BMP; transparent
pixels left out on request; render to lossless formats only; readout as a viewer shows the
picture; the pixel limit.

    formats_test.py CHROMVALE_CLI
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import needs  # noqa: E402

CLI = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    p = subprocess.run([CLI, *args], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def table(out):
    return {os.path.basename(r["file"]): r
            for r in csv.DictReader(io.StringIO(out, newline=""), strict=True)}


def counts(row):
    return {k: v for k, v in row.items() if k.endswith("_count") or k == "pixels"}


def colourful(w, h, seed):
    rng = np.random.default_rng(seed)
    # Saturated colours of every hue, greys, white and black.
    picture = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    picture[0, :] = 255
    picture[1, :] = 0
    return picture


with tempfile.TemporaryDirectory() as tmp:
    mixed = os.path.join(tmp, "mixed")
    as_bmp = os.path.join(tmp, "as_bmp")
    os.makedirs(mixed)
    os.makedirs(as_bmp)
    lossless = {"a.png": {}, "b.tif": {"compression": "tiff_deflate"},
                "c.webp": {"lossless": True}, "d.BMP": {}, "e.gif": {}}
    # Narrow pictures are pulled region by region, wide ones through libvips' sink: a tall,
    # narrow TIFF spans several regions and a wide PNG several bands.
    lossless |= {"h.tif": {"compression": "tiff_lzw"}, "i.png": {}}
    sizes = {"h.tif": (3, 5000), "i.png": (1500, 70)}
    for i, (name, options) in enumerate(lossless.items()):
        picture = Image.fromarray(colourful(*sizes.get(name, (31, 17)), i))
        if name.endswith(".gif"):
            picture = picture.quantize(colors=64).convert("RGB")
        picture.save(os.path.join(mixed, name), **options)
        picture.save(os.path.join(as_bmp, name + ".bmp"))
    Image.fromarray(colourful(40, 30, 9)).save(os.path.join(mixed, "f.jpg"), quality=90)
    heic = os.path.join(mixed, "g.heic")
    made_heic = shutil.which("vips") is not None and subprocess.run(
        ["vips", "copy", os.path.join(mixed, "a.png"), heic + "[Q=90]"],
        capture_output=True).returncode == 0
    if not made_heic:
        text = needs.missing_text("libvips' HEIF encoder (the program vips)", "libvips-tools")
        if needs.in_ci():
            check(False, text)
        else:
            print("skipped the HEIC picture: " + text)
    with open(os.path.join(mixed, "notes.txt"), "w") as f:
        f.write("not a picture, not listed")

    status, out, err = run("stats", mixed)
    check(status == 0, f"mixed folder: status {status}: {err}")
    rows = table(out)
    expected_names = set(lossless) | {"f.jpg"} | ({"g.heic"} if made_heic else set())
    check(set(rows) == expected_names, f"one row per picture: {sorted(rows)}")
    status, out, err = run("stats", as_bmp)
    check(status == 0, "the same pixels as BMP")
    bmp_rows = table(out)
    for name in lossless:
        check(counts(rows[name]) == counts(bmp_rows[name + ".bmp"]),
              f"{name} counts as its pixels saved as BMP")
    formats = {n: (r["format"], r["colour_space"], r["pages"]) for n, r in rows.items()}
    check(formats["a.png"] == ("png", "srgb", "1"), f"png row: {formats['a.png']}")
    check(formats["f.jpg"][0] == "jpeg" and rows["f.jpg"]["pixels"] == "1200", "jpeg row")
    if made_heic:
        check(formats["g.heic"][0] == "heif" and rows["g.heic"]["width"] == "31", "heic row")

    # Transparent pixels: counted as their colour by default, left out on request.
    rgba = np.dstack([colourful(10, 4, 3), np.full((4, 10), 255, np.uint8)])
    rgba[2, :, 3] = 0
    rgba[3, 0, 3] = 1  # nearly transparent is not transparent
    alpha_file = os.path.join(tmp, "alpha.png")
    Image.fromarray(rgba, "RGBA").save(alpha_file)
    opaque_file = os.path.join(tmp, "opaque.bmp")
    Image.fromarray(np.delete(rgba[:, :, :3], 2, axis=0)).save(opaque_file)
    _, out, _ = run("stats", alpha_file)
    row = table(out)["alpha.png"]
    check(row["pixels"] == "40" and "transparent_count" not in row, "alpha ignored by default")
    status, out, _ = run("stats", "--skip-transparent", alpha_file, opaque_file)
    rows = table(out)
    check(status == 0 and rows["alpha.png"]["transparent_count"] == "10", "10 left out")
    check(rows["opaque.bmp"]["transparent_count"] == "0", "a BMP has none")
    check(counts(rows["alpha.png"]) | {"transparent_count": ""} ==
          counts(rows["opaque.bmp"]) | {"transparent_count": ""},
          "the rest counts as the opaque rows alone")
    _, out, _ = run("stats", "--json", "--skip-transparent", alpha_file)
    check('"transparent_count":10' in out and '"pixels":30' in out, "JSON: " + out)

    # The pixel limit refuses before decoding; the batch goes on.
    status, out, err = run("stats", "--max-pixels", "39", alpha_file, opaque_file)
    rows = table(out)
    check(status == 1 and "more pixels than allowed" in rows["alpha.png"]["error"], "limit")
    check(rows["opaque.bmp"]["error"] == "", "a picture within the limit is measured")

    # Render: the BMP a render writes from a PNG equals the render of the same BMP; PNG and
    # TIFF outputs hold the same pixels; lossy outputs are refused and not written.
    source_png = os.path.join(mixed, "a.png")
    source_bmp = os.path.join(as_bmp, "a.png.bmp")
    outputs = {}
    for src, dst in [(source_bmp, "from_bmp.bmp"), (source_png, "from_png.bmp"),
                     (source_png, "from_png.png"), (source_png, "from_png.TIFF")]:
        status, out, err = run("render", "green", src, os.path.join(tmp, dst))
        check(status == 0 and "指定色画素の割合" in out, f"render {dst}: {err}")
        with Image.open(os.path.join(tmp, dst)) as im:
            outputs[dst] = np.asarray(im.convert("RGB"))
    for dst in ["from_png.bmp", "from_png.png", "from_png.TIFF"]:
        check(np.array_equal(outputs[dst], outputs["from_bmp.bmp"]), f"{dst} holds the mask")
    with open(os.path.join(tmp, "from_bmp.bmp"), "rb") as a, \
            open(os.path.join(tmp, "from_png.bmp"), "rb") as b:
        check(a.read() == b.read(), "the BMP written from a PNG is the window's file")
    for dst in ["mask.jpg", "mask.webp"]:
        status, _, err = run("render", "green", source_png, os.path.join(tmp, dst))
        check(status == 1 and "lossy" in err, f"{dst} refused: {err}")
        check(not os.path.exists(os.path.join(tmp, dst)), f"{dst} not written")

    # Readout at (X, Y) as a viewer shows a picture whose EXIF turns it a quarter.
    stored = np.zeros((2, 3, 3), np.uint8)
    stored[0, 0] = (255, 0, 0)  # top left as stored
    exif = Image.Exif()
    exif[0x0112] = 6  # shown turned 90 degrees clockwise: top left goes to top right
    turned = os.path.join(tmp, "turned.png")
    Image.fromarray(stored).save(os.path.join(tmp, "turned.tif"), exif=exif.tobytes())
    status, out, err = run("readout", os.path.join(tmp, "turned.tif"), "1", "0")
    check(status == 0 and "255" in out.splitlines()[1], f"readout of the turned pixel: {out}{err}")
    status, out, err = run("readout", os.path.join(tmp, "turned.tif"), "2", "0")
    check(status == 2, "the turned picture is 2 wide")

# explain states the pixel rules.
status, out, _ = run("explain")
for rule in ["round(v * 255 / 65535)", "no colour management", "cmyk→srgb", "first page",
             "--skip-transparent"]:
    check(rule in out, f"explain states {rule}")

if failures:
    sys.exit(f"{len(failures)} checks failed")
print("all checks passed")
