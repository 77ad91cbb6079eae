# SPDX-License-Identifier: MIT
"""Writes the reader's fixtures into a folder, made by encoders other than the reader under
test (Pillow, a hand-written TIFF for 16-bit colour, and Debian's tiffcp and libtiff's own
encoder for TIFF layouts, in tiff_layouts.py), with the pixels each should give.

For each fixture NAME it writes NAME (the picture) and NAME.rgb (the expected pixels, red,
green, blue, row by row, as a viewer shows the picture), and one line in manifest.txt:
    NAME FORMAT COLOUR_SPACE PAGES HAS_ALPHA WIDTH HEIGHT
The expected pixels of lossy formats are Pillow's own decode of the same file.
"""
import io
import os
import struct
import sys

import numpy as np
from PIL import Image, ImageOps

out = sys.argv[1]
rng = np.random.default_rng(7)
manifest = []


def noise(w, h, channels=3):
    shape = (h, w, channels) if channels > 1 else (h, w)
    return rng.integers(0, 256, shape, dtype=np.uint8)


def smooth(w, h):
    """A photo-like picture, so that lossy encoders keep some structure."""
    y, x = np.mgrid[0:h, 0:w]
    r = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    g = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    b = ((x + y) * 7 % 256).astype(np.uint8)
    return np.dstack([r, g, b])


def add(name, fmt, space, pages, alpha, expected):
    expected = np.ascontiguousarray(expected, dtype=np.uint8)
    h, w = expected.shape[:2]
    with open(os.path.join(out, name + ".rgb"), "wb") as f:
        f.write(expected.tobytes())
    manifest.append(f"{name} {fmt} {space} {pages} {int(alpha)} {w} {h}")


def save(name, image, **options):
    path = os.path.join(out, name)
    image.save(path, **options)
    return path


def decoded(path, transpose=False):
    with Image.open(path) as im:
        if transpose:
            im = ImageOps.exif_transpose(im)
        return np.asarray(im.convert("RGB"))


# Lossless 8-bit colour: the stored values.
rgb = noise(23, 9)
add("rgb.png", "png", "srgb", 1, False, rgb)
save("rgb.png", Image.fromarray(rgb))
save("rgb.tif", Image.fromarray(rgb), compression="tiff_lzw")
add("rgb.tif", "tiff", "srgb", 1, False, rgb)
save("rgb.webp", Image.fromarray(rgb), lossless=True)
add("rgb.webp", "webp", "srgb", 1, False, rgb)

# Wide enough for libvips' own threads, and a wide JPEG against Pillow's decode.
wide_rgb = noise(1500, 40)
save("wide.png", Image.fromarray(wide_rgb))
add("wide.png", "png", "srgb", 1, False, wide_rgb)
add("wide.jpg", "jpeg", "srgb", 1, False,
    decoded(save("wide.jpg", Image.fromarray(smooth(1500, 300)), quality=90)))

# Greyscale: R = G = B.
grey = noise(17, 5, 1)
save("grey.png", Image.fromarray(grey, "L"))
add("grey.png", "png", "grey", 1, False, np.dstack([grey] * 3))

# A palette picture: the palette's colours.
palette = Image.fromarray(noise(11, 7)).quantize(colors=16)
save("palette.png", palette)
add("palette.png", "png", "srgb", 1, False, np.asarray(palette.convert("RGB")))
frames = [Image.fromarray(noise(9, 4)).quantize(colors=8) for _ in range(3)]
save("animated.gif", frames[0], save_all=True, append_images=frames[1:], duration=100, loop=0)
add("animated.gif", "gif", "srgb", 3, False, decoded(os.path.join(out, "animated.gif")))

# Alpha is not part of the colour: the colour bytes as stored, whatever the alpha.
rgba = noise(13, 6, 4)
rgba[0, :, 3] = 0
save("rgba.png", Image.fromarray(rgba, "RGBA"))
add("rgba.png", "png", "srgb", 1, True, rgba[:, :, :3])
grey_alpha = noise(8, 3, 2)
save("grey_alpha.png", Image.fromarray(grey_alpha, "LA"))
add("grey_alpha.png", "png", "grey", 1, True, np.dstack([grey_alpha[:, :, 0]] * 3))

# 16 bits: round(v * 255 / 65535), at the rounding boundaries and across the range.
boundaries = [0, 1, 128, 129, 385, 386, 32767, 32768, 65406, 65407, 65534, 65535]
wide = np.array(boundaries + list(range(0, 65536, 4099)), dtype=np.uint16)


def scaled(v):
    return (v.astype(np.int64) * 255 * 2 + 65535) // (2 * 65535)


grey16 = wide.reshape(1, -1)
save("grey16.png", Image.fromarray(grey16, "I;16"))
add("grey16.png", "png", "grey", 1, False, np.dstack([scaled(grey16)] * 3))


def tiff16_rgb(pixels):
    """A baseline uncompressed 16-bit RGB TIFF, written by hand."""
    h, w, _ = pixels.shape
    data = pixels.astype("<u2").tobytes()
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 3, 8 + 0), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, h),
               (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    data_at = extra_at + 6
    body = io.BytesIO()
    body.write(b"II*\x00" + struct.pack("<I", ifd_at))
    body.write(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = extra_at
        if tag == 273:
            value = data_at
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 and count == 1 else \
            struct.pack("<I", value)
        body.write(struct.pack("<HHI", tag, kind if tag != 258 else 3, count) + packed)
    body.write(struct.pack("<I", 0))
    body.write(struct.pack("<HHH", 16, 16, 16))
    body.write(data)
    return body.getvalue()


rgb16 = np.stack([wide, wide[::-1], np.roll(wide, 5)], axis=-1).reshape(1, -1, 3)
with open(os.path.join(out, "rgb16.tif"), "wb") as f:
    f.write(tiff16_rgb(rgb16))
add("rgb16.tif", "tiff", "srgb", 1, False, scaled(rgb16))

# JPEG: what Pillow decodes from the same file, for each chroma subsampling.
photo = smooth(41, 27)
for name, options in [("q90_420.jpg", {"quality": 90, "subsampling": 2}),
                      ("q75_422.jpg", {"quality": 75, "subsampling": 1}),
                      ("q95_444.jpg", {"quality": 95, "subsampling": 0}),
                      ("progressive.jpg", {"quality": 85, "progressive": True})]:
    add(name, "jpeg", "srgb", 1, False, decoded(save(name, Image.fromarray(photo), **options)))
path = save("grey.jpg", Image.fromarray(photo[:, :, 1], "L"), quality=90)
add("grey.jpg", "jpeg", "grey", 1, False, decoded(path))

# EXIF orientations 1 to 8, on a picture wider than high, so that turns show.
for orientation in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = orientation
    name = f"orientation{orientation}.jpg"
    path = save(name, Image.fromarray(smooth(7, 4)), quality=95, exif=exif.tobytes())
    add(name, "jpeg", "srgb", 1, False, decoded(path, transpose=True))

# A multi-page TIFF: the first page, and the count of pages.
pages = [Image.fromarray(noise(6 + i, 3 + i)) for i in range(3)]
save("pages.tif", pages[0], save_all=True, append_images=pages[1:])
add("pages.tif", "tiff", "srgb", 3, False, np.asarray(pages[0]))

# The TIFF layouts that libvips refuses or misreads, and TIFFs that stay refused.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tiff_layouts  # noqa: E402

tiff_layouts.make(out, rng, add)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")

# Files that must be refused, each with its own kind.
save("float.tif", Image.fromarray(np.ones((3, 4), dtype=np.float32), "F"))
cmyk = np.zeros((2, 4, 4), dtype=np.uint8)
cmyk[0, 0] = (255, 0, 0, 0)      # cyan
cmyk[0, 1] = (0, 255, 0, 0)      # magenta
cmyk[0, 2] = (0, 0, 255, 0)      # yellow
cmyk[0, 3] = (0, 0, 0, 255)      # black
cmyk[1, :] = (0, 0, 0, 0)        # paper white
save("cmyk.jpg", Image.fromarray(cmyk, "CMYK"), quality=100, subsampling=0)
