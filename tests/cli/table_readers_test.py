#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stats table read back by Python's csv and json modules.

Makes a folder of small BMP files (and one that is not a BMP) in a temporary folder,
runs `chromvale-cli stats` on it in CSV, CSV with the histogram, and JSON lines, and
checks that each parses with a standard reader, that every measured row's counts add up
to its pixel count and its shares to 100 (give or take the rounding of twelve shares),
and that the failed file's row is marked and carries no numbers. Files whose names hold
bytes that are not UTF-8, tabs, U+2028, quotes and backslashes give JSON lines that each
decode as strict UTF-8 and parse as strict JSON (the stray bytes as U+FFFD), while the CSV
keeps the names' own bytes.

    table_readers_test.py PATH/TO/chromvale-cli
"""
import csv
import io
import json
import os
import struct
import subprocess
import sys
import tempfile

CLASSES = ["red", "orange", "yellow", "yellow_green", "green", "blue_green", "blue",
           "blue_violet", "purple", "red_purple", "white"]


def bmp24(width, height, pixel):
    """A bottom-up 24-bit BMP; pixel(x, y) gives (r, g, b) with y = 0 at the top."""
    row_bytes = (width * 3 + 3) & ~3
    data = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        data += row + bytes(row_bytes - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def run(cli, *args):
    done = subprocess.run([cli, *args], capture_output=True, text=True, encoding="utf-8")
    return done.returncode, done.stdout, done.stderr


def check(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        pictures = {
            # A hue ramp: every hue class, bright and saturated.
            "ramp.bmp": (360, 2, lambda x, y: hsv_to_rgb(x, 1.0 if y == 0 else 0.5, 1.0)),
            # Greys and near greys: white, none.
            "greys.bmp": (16, 16, lambda x, y: (x * 16, x * 16, min(255, x * 16 + y))),
            # Three pixels, shares of a third each: the rounding does not add to 100.
            "thirds.bmp": (3, 1, lambda x, y: [(255, 0, 0), (0, 200, 0), (255, 255, 255)][x]),
            # A comma in the name must be quoted in the CSV.
            "a, b.bmp": (5, 3, lambda x, y: (200, 100, 50)),
        }
        for name, (w, h, pixel) in pictures.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bmp24(w, h, pixel))
        with open(os.path.join(folder, "broken.bmp"), "wb") as f:
            f.write(b"BM\x00\x01 not really a bitmap")

        status, out, err = run(cli, "stats", folder)
        check(status == 1, f"exit status {status} with a broken file in the folder")
        check("broken.bmp" in err, "the broken file is reported on stderr: " + err)
        rows = list(csv.DictReader(io.StringIO(out, newline=""), strict=True))
        check(len(rows) == 5, f"{len(rows)} rows for five files")
        header = out.splitlines()[0].split(",")
        expected = ["file", "width", "height", "pixels", "nodata_pixels"]
        for c in CLASSES:
            expected += [c + "_count", c + "_percent", c + "_share"]
        expected += ["none_count", "none_share", "format", "colour_space", "pages", "taken", "error",
                     "error_kind"]
        check(header == expected, "header row: " + ",".join(header))

        for row in rows:
            name = os.path.basename(row["file"])
            if name == "broken.bmp":
                check(row["error"] != "", "the broken file's row names its error")
                check(row["error_kind"] == "corrupt", "and its kind: " + row["error_kind"])
                check(all(row[k] == "" for k in expected[1:-2]), "a failed row has no numbers")
                continue
            check(row["error"] == "" and row["error_kind"] == "", f"{name}: no error")
            w, h, _ = pictures[name]
            pixels = int(row["pixels"])
            check((int(row["width"]), int(row["height"]), pixels) == (w, h, w * h), name)
            counts = [int(row[c + "_count"]) for c in CLASSES] + [int(row["none_count"])]
            check(sum(counts) == pixels, f"{name}: counts add up to {sum(counts)}, not {pixels}")
            shares = [float(row[c + "_share"]) for c in CLASSES] + [float(row["none_share"])]
            check(abs(sum(shares) - 100) <= 0.005 * len(shares) + 1e-9,
                  f"{name}: shares add up to {sum(shares)}")
            for c in CLASSES:
                count = int(row[c + "_count"])
                check(int(row[c + "_percent"]) == count * 100 // pixels, f"{name}: {c} percent")
                check(abs(float(row[c + "_share"]) - 100 * count / pixels) <= 0.005 + 1e-9,
                      f"{name}: {c} share")
        ramp = next(r for r in rows if r["file"].endswith("ramp.bmp"))
        check(all(int(ramp[c + "_count"]) > 0 for c in CLASSES[:10]), "the ramp has every hue")

        status, out, err = run(cli, "stats", "--histogram", folder)
        rows = list(csv.DictReader(io.StringIO(out, newline=""), strict=True))
        for row in rows:
            if row["error"]:
                continue
            bins = [int(row[f"hue_{h}"]) for h in range(360)]
            hue_pixels = sum(int(row[c + "_count"]) for c in CLASSES[:10])
            check(sum(bins) == hue_pixels, f"{row['file']}: histogram holds the hue pixels")

        status, out, err = run(cli, "stats", "--json", folder)
        objects = [json.loads(line) for line in out.splitlines()]
        check(len(objects) == 5, "one JSON object per file")
        for o in objects:
            if o["error"] is not None:
                check("error_ja" in o and "pixels" not in o, "a failed JSON row")
                continue
            total = sum(v["count"] for v in o["classes"].values()) + o["none"]["count"]
            check(total == o["pixels"], f"{o['file']}: JSON counts add up")

        strange_names(cli, folder)
    print("table readers: every check held")


def strange_names(cli, parent):
    """Names that JSON must escape or replace, and that the CSV keeps as they are."""
    folder = os.path.join(os.fsencode(parent), b"strange")
    os.mkdir(folder)
    names = [b"latin1-\xe9t\xe9.bmp", b"cut-\xe6\x97.bmp", b"tab\there.bmp",
             "sep\u2028arator.bmp".encode(), b'quote"d.bmp', b"back\\slash.bmp",
             "\u7551\u3068\u300c\u300d.bmp".encode()]
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bmp24(2, 2, lambda x, y: (30, 200, 40)))
    with open(os.path.join(folder, b"not\xffa picture.bmp"), "wb") as f:
        f.write(b"BM nothing")
    regions = os.path.join(folder, b"plots.json")
    with open(regions, "w", encoding="utf-8") as f:
        json.dump({"regions": [{"id": 'a\t"b\\\u2028', "rect": [0, 0, 1, 1],
                                "fields": {"note": "</script>\u2029"}}]}, f)
    for extra in ([], ["--regions", os.fsdecode(regions)]):
        done = subprocess.run([cli, "stats", "--json", *extra, folder], capture_output=True)
        check(done.returncode == 1, f"strange names {extra}: status {done.returncode}")
        lines = done.stdout.split(b"\n")
        check(lines[-1] == b"" and len(lines) == len(names) + 2, f"one line a picture {extra}")
        files = []
        for raw in lines[:-1]:
            text = raw.decode("utf-8", errors="strict")  # raises on bytes that are not UTF-8
            row = json.loads(text, strict=True)
            files.append(os.path.basename(row["file"]))
            if extra:
                check(row["region"] == 'a\t"b\\\u2028', "the region's id: " + row["region"])
                check(row["fields"]["note"] == "</script>\u2029", "the carried field")
        expected = sorted([n.decode("utf-8", errors="replace") for n in names]
                          + ["not\ufffda picture.bmp"])
        check(sorted(files) == expected, f"the names as JSON gives them: {files}")
    done = subprocess.run([cli, "stats", folder], capture_output=True)
    for name in names:
        check(name.replace(b'"', b'""') in done.stdout, f"the CSV keeps the name's bytes: {name!r}")


def hsv_to_rgb(h, s, v):
    c = v * s
    x = c * (1 - abs((h / 60) % 2 - 1))
    m = v - c
    r, g, b = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)][int(h // 60) % 6]
    return tuple(int(round((t + m) * 255)) for t in (r, g, b))


if __name__ == "__main__":
    main()
