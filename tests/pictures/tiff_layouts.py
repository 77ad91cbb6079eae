# SPDX-License-Identifier: MIT
"""TIFF fixtures of the layouts that libvips refuses or misreads, for make_fixtures.py.

The 8-bit layouts are made by Debian's tiffcp from baseline TIFFs that Pillow writes. tiffcp
cannot make the others: it copies only the first byte of each 16-bit sample into separate
tiles, and it writes no YCbCr without JPEG and no odd bit widths. Those are written here
through libtiff's own encoder (its C API, through ctypes), strip or tile at a time, from
bytes laid out by this script. Every expected picture is computed from the samples written
(for YCbCr, by the conversion's formula, on values chosen away from any rounding tie), not
decoded by a reader, but for the old-style JPEG file, which only a decoder can give: its
expected pixels are Pillow's.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TIFFCP = shutil.which("tiffcp") or "/usr/bin/tiffcp"
TIFFSET = shutil.which("tiffset") or "/usr/bin/tiffset"

# The fields set through TIFFSetField, and the values libtiff's header gives them.
WIDTH, LENGTH, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
ORIENTATION, SAMPLES, ROWS, PLANAR, PREDICTOR = 274, 277, 278, 284, 317
TILE_WIDTH, TILE_LENGTH, INKSET, EXTRA, SAMPLE_FORMAT = 322, 323, 332, 338, 339
SUBSAMPLING, REFERENCE = 530, 532
NONE, LZW = 1, 5
GREY_WHITE0, GREY, RGB, SEPARATED, YCBCR = 0, 1, 2, 5, 6

lib = ctypes.CDLL(ctypes.util.find_library("tiff") or "libtiff.so.6")
lib.TIFFOpen.restype = ctypes.c_void_p
lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.TIFFClose.argtypes = [ctypes.c_void_p]
for name in ("TIFFWriteEncodedStrip", "TIFFWriteEncodedTile"):
    getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                   ctypes.c_ssize_t]
    getattr(lib, name).restype = ctypes.c_ssize_t


def libtiff_write(path, fields, blocks, tiled):
    """One page: fields as (tag, value...) with ints for scalars, blocks in libtiff's order."""
    tif = lib.TIFFOpen(path.encode(), b"w")
    assert tif, path
    keep = []
    for tag, *values in fields:
        args = []
        for v in values:
            if isinstance(v, float):
                v = ctypes.c_double(v)
            elif isinstance(v, list) and isinstance(v[0], float):
                v = (ctypes.c_float * len(v))(*v)
            elif isinstance(v, list):
                v = (ctypes.c_uint16 * len(v))(*v)
            else:
                v = ctypes.c_int(v)
            keep.append(v)
            args.append(v)
        assert lib.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), *args) == 1, tag
    write = lib.TIFFWriteEncodedTile if tiled else lib.TIFFWriteEncodedStrip
    for i, block in enumerate(blocks):
        assert write(tif, i, block, len(block)) == len(block), (path, i)
    lib.TIFFClose(tif)


def pack_bits(samples, bits):
    """A row of samples as libtiff stores them: a bit stream, most significant bit first."""
    if bits == 8:
        return samples.astype(np.uint8).tobytes()
    if bits in (16, 32):
        return samples.astype(f"=u{bits // 8}").tobytes()
    as_bits = (samples.astype(np.uint32)[:, None] >> np.arange(bits - 1, -1, -1)) & 1
    return np.packbits(as_bits.reshape(-1).astype(np.uint8)).tobytes()


def blocks_of(pixels, bits, separate, tile=None, rows=None):
    """The strips (rows a strip) or tiles (width, length) of an h x w x s picture."""
    h, w, s = pixels.shape
    planes = [pixels[:, :, i:i + 1] for i in range(s)] if separate else [pixels]
    out = []
    for p in planes:
        if tile is None:
            for top in range(0, h, rows):
                piece = p[top:top + rows]
                out.append(b"".join(pack_bits(r.reshape(-1), bits) for r in piece))
        else:
            tw, tl = tile
            for top in range(0, h, tl):
                for left in range(0, w, tw):
                    t = np.zeros((tl, tw, p.shape[2]), dtype=p.dtype)
                    piece = p[top:top + tl, left:left + tw]
                    t[:piece.shape[0], :piece.shape[1]] = piece
                    out.append(b"".join(pack_bits(r.reshape(-1), bits) for r in t))
    return out


def write_samples(path, pixels, bits, photometric, separate, tile=None, rows=None,
                  compression=NONE, extra=(), more=()):
    h, w, s = pixels.shape
    fields = [(WIDTH, w), (LENGTH, h), (BITS, bits), (SAMPLES, s), (PHOTOMETRIC, photometric),
              (COMPRESSION, compression), (PLANAR, 2 if separate else 1)]
    fields += [(TILE_WIDTH, tile[0]), (TILE_LENGTH, tile[1])] if tile else [(ROWS, rows)]
    if extra:
        fields.append((EXTRA, len(extra), list(extra)))
    libtiff_write(path, fields + list(more), blocks_of(pixels, bits, separate, tile, rows),
                  tile is not None)


def scaled(v, bits):
    """round(v * 255 / (2^bits - 1)), halves up, as the reader scales every sample."""
    top = (1 << bits) - 1
    return (v.astype(np.int64) * 510 + top) // (2 * top)


def ycbcr_pixels(rng, w, h, hs, vs):
    """Y per pixel and Cb, Cr per hs x vs block, with the RGB that they stand for.

    With ReferenceBlackWhite 0 255 128 255 128 255 and the default coefficients, R = Y +
    1.402 (Cr - 128), G = Y - 0.714136 (Cr - 128) - 0.344136 (Cb - 128), B = Y + 1.772 (Cb -
    128), each rounded and clamped to 0..255. The chroma pairs drawn keep every term at least
    0.05 from a half, so that no decoder's fixed-point arithmetic rounds them otherwise."""
    lr, lb = 0.299, 0.114
    lg = 1 - lr - lb
    cr_r, cb_b = 2 - 2 * lr, 2 - 2 * lb
    cr_g, cb_g = -lr * cr_r / lg, -lb * cb_b / lg

    def clear(t):
        return abs(t - np.floor(t) - 0.5) > 0.05

    pairs = []
    while len(pairs) < 256:
        cb, cr = (int(v) for v in rng.integers(16, 241, 2))
        terms = [cr_r * (cr - 128), cb_b * (cb - 128), cr_g * (cr - 128) + cb_g * (cb - 128)]
        if all(clear(t) for t in terms):
            pairs.append((cb, cr))
    y = rng.integers(0, 256, (h, w)).astype(np.int64)
    uw, uh = -(-w // hs), -(-h // vs)
    chroma = np.array([pairs[i % len(pairs)] for i in range(uw * uh)]).reshape(uh, uw, 2)
    cb = np.repeat(np.repeat(chroma[:, :, 0], vs, 0), hs, 1)[:h, :w]
    cr = np.repeat(np.repeat(chroma[:, :, 1], vs, 0), hs, 1)[:h, :w]

    def half_up(t):
        return np.floor(t + 0.5).astype(np.int64)

    r = y + half_up(cr_r * (cr - 128))
    g = y + half_up(cr_g * (cr - 128) + cb_g * (cb - 128))
    b = y + half_up(cb_b * (cb - 128))
    rgb = np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8)
    return y, chroma, rgb


def ycbcr_strips(y, chroma, hs, vs, rows):
    """Strips of data units: hs x vs luma samples, then Cb and Cr, unit by unit, row by row."""
    h, w = y.shape
    uw = chroma.shape[1]
    padded = np.zeros((-(-h // vs) * vs, uw * hs), dtype=np.int64)
    padded[:h, :w] = y
    strips = []
    for top in range(0, h, rows):
        data = bytearray()
        for unit_row in range(top // vs, min(-(-h // vs), (top + rows) // vs)):
            for u in range(uw):
                block = padded[unit_row * vs:(unit_row + 1) * vs, u * hs:(u + 1) * hs]
                data += bytes(block.reshape(-1).astype(np.uint8))
                data += bytes(chroma[unit_row, u].astype(np.uint8))
        strips.append(bytes(data))
    return strips


def tiffcp(source, target, *options):
    subprocess.run([TIFFCP, *options, source, target], check=True)


def make(out, rng, add):
    """Writes the fixtures into out, and adds each readable one to the manifest."""
    def at(name):
        return os.path.join(out, name)

    # 8 bits, through tiffcp: tiles of separate planes (cut at the right and at the bottom),
    # raw and LZW, of every colour model; strips of separate planes with odd rows per strip.
    rgb = rng.integers(0, 256, (37, 29, 3), dtype=np.uint8)
    rgba = rng.integers(0, 256, (37, 29, 4), dtype=np.uint8)
    rgba[:3, :, 3] = 0
    grey = rng.integers(0, 256, (37, 29), dtype=np.uint8)
    palette = Image.fromarray(rgb).quantize(colors=32)
    sources = {"rgb": (Image.fromarray(rgb), "srgb", False, rgb),
               "rgba": (Image.fromarray(rgba, "RGBA"), "srgb", True, rgba[:, :, :3]),
               "grey": (Image.fromarray(grey, "L"), "grey", False, np.dstack([grey] * 3)),
               "palette": (palette, "srgb", False, np.asarray(palette.convert("RGB")))}
    for kind, (image, space, alpha, expected) in sources.items():
        image.save(at(f"base_{kind}.tif"))
        for name, options in [(f"tiles_separate_{kind}.tif", ["-p", "separate", "-t"]),
                              (f"tiles_separate_{kind}_lzw.tif",
                               ["-p", "separate", "-t", "-c", "lzw"]),
                              (f"strips_separate_{kind}_3rows.tif",
                               ["-p", "separate", "-s", "-r", "3"]),
                              (f"strips_separate_{kind}_7rows_lzw.tif",
                               ["-p", "separate", "-s", "-r", "7", "-c", "lzw:2"])]:
            tiffcp(at(f"base_{kind}.tif"), at(name), "-w", "16", "-l", "16", *options)
            add(name, "tiff", space, 1, alpha, expected)

    # Contiguous tiles wider than libvips takes (10000 pixels a side), read directly.
    wide_tiles = np.zeros((20, 10016, 3), dtype=np.uint8)
    wide_tiles[:, :, 0] = np.arange(10016) % 251
    wide_tiles[:, :, 1] = (np.arange(20) * 13)[:, None]
    wide_tiles[5, 9990:, 2] = 200
    Image.fromarray(wide_tiles).save(at("base_wide_tiles.tif"))
    tiffcp(at("base_wide_tiles.tif"), at("tiles_past_limits.tif"), "-t", "-w", "10016", "-l",
           "16", "-c", "lzw")
    add("tiles_past_limits.tif", "tiff", "srgb", 1, False, wide_tiles)

    # The orientation tag on tiles of separate planes: turned as a viewer shows it.
    turns = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,
             4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,
             6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
             8: Image.Transpose.ROTATE_90}
    for orientation, turn in turns.items():
        name = f"tiles_separate_orientation{orientation}.tif"
        shutil.copy(at("tiles_separate_rgba_lzw.tif"), at(name))
        subprocess.run([TIFFSET, "-s", str(ORIENTATION), str(orientation), at(name)], check=True)
        add(name, "tiff", "srgb", 1, True, np.asarray(Image.fromarray(rgba[:, :, :3]).transpose(turn)))

    # 16 bits in tiles of separate planes, raw and LZW, with alpha, at the rounding
    # boundaries; and grey of 16 bits with alpha.
    boundaries = np.array([0, 1, 128, 129, 385, 386, 32767, 32768, 65406, 65407, 65534, 65535])
    wide = rng.integers(0, 65536, (21, 19, 4)).astype(np.uint16)
    wide[0, :12, 0] = boundaries
    wide[1, :12, 1] = boundaries
    wide[2, :12, 2] = boundaries
    wide[3, :12, 3] = boundaries
    for name, compression in [("tiles_separate_rgba16.tif", NONE),
                              ("tiles_separate_rgba16_lzw.tif", LZW)]:
        write_samples(at(name), wide, 16, RGB, True, tile=(16, 16), compression=compression,
                      extra=[2])
        add(name, "tiff", "srgb", 1, True, scaled(wide[:, :, :3], 16))
    write_samples(at("tiles_separate_grey16_alpha.tif"), wide[:, :, ::3], 16, GREY, True,
                  tile=(16, 16), compression=LZW, extra=[2])
    add("tiles_separate_grey16_alpha.tif", "tiff", "grey", 1, True,
        np.dstack([scaled(wide[:, :, 0], 16)] * 3))

    # Widths that are neither bytes nor words: 12-bit RGB strips, 6-bit min-is-white grey
    # tiles; round(v * 255 / (2^n - 1)), the white of min-is-white being 0.
    twelve = rng.integers(0, 4096, (13, 11, 3)).astype(np.uint16)
    twelve[0, :3, 0] = [0, 4095, 2047]
    write_samples(at("strips_rgb12_lzw.tif"), twelve, 12, RGB, False, rows=5, compression=LZW)
    add("strips_rgb12_lzw.tif", "tiff", "srgb", 1, False, scaled(twelve, 12))
    six = rng.integers(0, 64, (9, 21, 1)).astype(np.uint16)
    write_samples(at("tiles_grey6_white0.tif"), six, 6, GREY_WHITE0, False, tile=(16, 16))
    add("tiles_grey6_white0.tif", "tiff", "grey", 1, False,
        np.dstack([scaled(63 - six[:, :, 0], 6)] * 3))

    # YCbCr without JPEG: chroma subsampled 2 x 2 and 2 x 1 in strips, and not subsampled
    # (which libvips hands over as if it were RGB), raw and LZW.
    for name, (hs, vs), rows, compression in [("ycbcr_22_strips.tif", (2, 2), 4, NONE),
                                              ("ycbcr_21_strips_lzw.tif", (2, 1), 3, LZW),
                                              ("ycbcr_11_strips.tif", (1, 1), 5, NONE)]:
        y, chroma, expected = ycbcr_pixels(rng, 23, 14, hs, vs)
        fields = [(WIDTH, 23), (LENGTH, 14), (BITS, 8), (SAMPLES, 3), (PHOTOMETRIC, YCBCR),
                  (COMPRESSION, compression), (PLANAR, 1), (ROWS, rows), (SUBSAMPLING, hs, vs),
                  (REFERENCE, [0.0, 255.0, 128.0, 255.0, 128.0, 255.0])]
        libtiff_write(at(name), fields, ycbcr_strips(y, chroma, hs, vs, rows), False)
        add(name, "tiff", "srgb", 1, False, expected)

    # Old-style JPEG (compression 6), tiled, chroma subsampled 2 x 2: a file of libtiff's
    # own test suite (see README.md here), as it is and without its SamplesPerPixel field,
    # which libtiff then takes from the JPEG stream. The expected pixels are Pillow's.
    ojpeg = os.path.join(HERE, "data", "ojpeg_zackthecat_subsamp22_single_strip.tiff")
    shutil.copy(ojpeg, at("ojpeg.tif"))
    with open(ojpeg, "rb") as f:
        data = bytearray(f.read())
    order = ">" if data[:2] == b"MM" else "<"
    ifd = struct.unpack_from(order + "I", data, 4)[0]
    for i in range(struct.unpack_from(order + "H", data, ifd)[0]):
        entry = ifd + 2 + 12 * i
        if struct.unpack_from(order + "H", data, entry)[0] == SAMPLES:
            struct.pack_into(order + "H", data, entry, 65000)  # a private tag no reader knows
    with open(at("ojpeg_no_samples.tif"), "wb") as f:
        f.write(bytes(data))
    for name in ("ojpeg.tif", "ojpeg_no_samples.tif"):
        with Image.open(at(name)) as im:
            add(name, "tiff", "srgb", 1, False, np.asarray(im.convert("RGB")))

    # Files that stay refused, each with its own kind (the test's table names them).
    bad = os.path.join(out, "bad")
    os.makedirs(bad, exist_ok=True)
    small = rng.integers(0, 256, (6, 5, 4)).astype(np.uint8)
    write_samples(os.path.join(bad, "signed16.tif"), small[:, :, :1].astype(np.uint16), 16,
                  GREY, False, rows=6, more=[(SAMPLE_FORMAT, 2)])
    write_samples(os.path.join(bad, "uint32.tif"), small[:, :, :1].astype(np.uint32), 32,
                  GREY, False, rows=6)
    write_samples(os.path.join(bad, "ycbcr16.tif"), small[:, :, :3].astype(np.uint16), 16,
                  YCBCR, False, rows=6, more=[(SUBSAMPLING, 1, 1)])
    write_samples(os.path.join(bad, "inks.tif"), small, 8, SEPARATED, False, rows=6,
                  more=[(INKSET, 2)])
    Image.fromarray(small[:, :, :3], "LAB").save(os.path.join(bad, "lab.tif"))
    Image.fromarray(small, "CMYK").save(at("base_cmyk.tif"))
    tiffcp(at("base_cmyk.tif"), os.path.join(bad, "cmyk_tiles_separate.tif"),
           "-p", "separate", "-t", "-w", "16", "-l", "16")
    # Cut in half: libtiff writes the directory last, so these lose it with their tail.
    for name, source in [("tiles_separate_cut.tif", "tiles_separate_rgb_lzw.tif"),
                         ("ycbcr_cut.tif", "ycbcr_21_strips_lzw.tif"),
                         ("ojpeg_cut.tif", "ojpeg.tif")]:
        with open(at(source), "rb") as f:
            data = f.read()
        with open(os.path.join(bad, name), "wb") as f:
            f.write(data[:len(data) // 2])
    # The directory whole and the last tile's bytes gone, as a file cut by its writer.
    with open(at("tiles_separate_rgb_lzw.tif"), "rb") as f:
        data = bytearray(f.read())
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, kind, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag == 324 and kind == 4 and count > 1:
            last = value + 4 * (count - 1)
            struct.pack_into("<I", data, last, len(data) + 100)
    with open(os.path.join(bad, "tiles_separate_tile_missing.tif"), "wb") as f:
        f.write(bytes(data))
    # A directory that claims more entries than the file holds.
    with open(os.path.join(bad, "directory_cut.tif"), "wb") as f:
        f.write(b"II*\0" + struct.pack("<IH", 8, 40) + bytes(30))
    # Tiles of separate planes whose LZW data is noise, every size as the directory says.
    with open(at("tiles_separate_rgb_lzw.tif"), "rb") as f:
        data = bytearray(f.read())
    noise = rng.integers(0, 256, 600, dtype=np.uint8).tobytes()
    data[16:16 + len(noise)] = noise
    with open(os.path.join(bad, "tiles_separate_noise.tif"), "wb") as f:
        f.write(bytes(data))
