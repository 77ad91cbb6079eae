# SPDX-License-Identifier: MIT
"""The array functions on pictures of every layout, their errors, and the GIL."""
import sys
import threading
import time

import numpy as np
import pytest
from PIL import Image

import chromvale
from conftest import bmp_bytes, random_picture

VIEWS = list(chromvale.VIEWS)


@pytest.fixture(scope="module")
def rgba():
    rng = np.random.default_rng(1)
    picture = random_picture(rng, 61, 83)
    alpha = rng.integers(0, 256, picture.shape[:2], dtype=np.uint8)
    return np.dstack([picture, alpha])


# Each case: a view of the RGBA fixture and the order its channels are in. The expected
# numbers are those of the same pixels made contiguous RGB.
LAYOUTS = {
    "contiguous rgb": (lambda a: np.ascontiguousarray(a[..., :3]), "rgb"),
    "rgba": (lambda a: a, "rgb"),
    "bgr in place": (lambda a: np.ascontiguousarray(a[..., 2::-1]), "bgr"),
    "bgra": (lambda a: np.ascontiguousarray(a[..., [2, 1, 0, 3]]), "bgr"),
    "bgr rows wider than the crop": (lambda a: np.ascontiguousarray(a[..., 2::-1])[:, 5:70], "bgr"),
    "bgr reversed view": (lambda a: a[..., 2::-1], "bgr"),
    "crop": (lambda a: a[7:50, 11:60, :3], "rgb"),
    "transposed": (lambda a: a.transpose(1, 0, 2), "rgb"),
    "flipped, every other column": (lambda a: a[::-1, ::-2], "rgb"),
    "fortran order": (lambda a: np.asfortranarray(a[..., :3]), "rgb"),
    "read-only": (lambda a: _read_only(a), "rgb"),
    "one pixel broadcast": (lambda a: np.broadcast_to(a[3, 4], (20, 30, 4)), "rgb"),
}


def _read_only(a):
    view = a[..., :3].copy()
    view.flags.writeable = False
    return view


def _as_rgb(view, order):
    rgb = view[..., :3] if order == "rgb" else view[..., 2::-1]
    return np.ascontiguousarray(rgb)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_layouts_give_the_numbers_of_contiguous_rgb(rgba, layout):
    make, order = LAYOUTS[layout]
    view = make(rgba)
    plain = _as_rgb(view, order)
    assert chromvale.class_counts(view, order=order) == chromvale.class_counts(plain)
    np.testing.assert_array_equal(chromvale.hue_histogram(view, order=order),
                                  chromvale.hue_histogram(plain))
    for name in ("all", "white", "saturation", "lightness"):
        np.testing.assert_array_equal(chromvale.render(view, name, order=order),
                                      chromvale.render(plain, name), err_msg=name)


def test_many_bands_on_any_number_of_threads():
    # Wide enough that the picture is cut into several bands of rows.
    picture = random_picture(np.random.default_rng(2), 700, 1500)
    one = chromvale.class_counts(picture, threads=1)
    assert one.pixels == 700 * 1500
    for threads in (2, 3, 16):
        assert chromvale.class_counts(picture, threads=threads) == one
        np.testing.assert_array_equal(chromvale.render(picture, "all", threads=threads),
                                      chromvale.render(picture, "all", threads=1))
    mask = chromvale.render(picture, "blue", threads=3)
    assert np.count_nonzero(mask == 255) == one["blue"]
    assert set(np.unique(mask)) <= {0, 255}


def test_counts_percent_and_share_of_a_small_picture():
    # 3 red, 1 white and 3 black pixels: percentages truncate, shares round half up.
    picture = np.array([[[255, 0, 0]] * 3 + [[255, 255, 255]] + [[0, 0, 0]] * 3], np.uint8)
    result = chromvale.class_counts(picture)
    assert (result.red, result["white"], result.counts["none"], result.pixels) == (3, 1, 3, 7)
    assert result.percent["red"] == 42 and result.percent["white"] == 14
    assert result.share["red"] == 42.86 and result.share["none"] == 42.86
    assert sum(result.counts.values()) == result.pixels
    with pytest.raises(AttributeError):
        result.magenta


@pytest.mark.parametrize("name", ["small.bmp", "small.png", "small.tif", "named-wrongly.bmp"])
def test_read_gives_the_rgb_pixels_written(tmp_path, name):
    picture = random_picture(np.random.default_rng(3), 5, 7)
    path = tmp_path / name
    if name.endswith(".bmp") and not name.startswith("named"):
        path.write_bytes(bmp_bytes(picture))
    else:
        # The content, not the name, decides the reader: the last one is a PNG.
        Image.fromarray(picture).save(path, format="TIFF" if name.endswith(".tif") else "PNG")
    got = chromvale.read(path)
    assert got.shape == (5, 7, 3) and got.dtype == np.uint8
    np.testing.assert_array_equal(got, picture)


def test_read_drops_alpha(tmp_path):
    rgba = np.dstack([random_picture(np.random.default_rng(8), 4, 6), np.zeros((4, 6), np.uint8)])
    Image.fromarray(rgba, "RGBA").save(tmp_path / "clear.png")
    np.testing.assert_array_equal(chromvale.read(tmp_path / "clear.png"), rgba[..., :3])


# Colours where the two variants part, and the thresholds around them (the worked
# examples of the colour measures' own tests).
MEASURE_CASES = [
    ((255, 0, 0), (0, 100, 76), (0, 100, 76)),
    ((0, 255, 0), (120, 100, 149), (120, 100, 149)),
    ((255, 0, 1), (359, 100, 76), (359, 100, 76)),
    ((200, 150, 150), (0, 25, 164), (0, 25, 164)),
    ((200, 148, 148), (0, 26, 163), (0, 26, 163)),
    ((255, 255, 255), (-100, 0, 255), (0, 0, 255)),
    ((0, 0, 0), (-100, 0, 0), (0, 0, 0)),
    ((128, 128, 128), (-100, 0, 128), (0, 0, 128)),
    ((200, 82, 82), (0, 58, 117), (0, 59, 117)),
    ((66, 142, 157), (189, 57, 120), (189, 57, 121)),
    ((172, 42, 183), (295, 77, 97), (295, 77, 97)),
]


@pytest.mark.parametrize("colour,pass_,readout", MEASURE_CASES)
def test_measures_in_both_variants(colour, pass_, readout):
    assert chromvale.measures(*colour) == pass_
    assert chromvale.measures(*colour, variant="readout") == readout


def test_measures_of_arrays_broadcast_and_keep_their_shape():
    colours = np.array([c for c, _, _ in MEASURE_CASES], dtype=np.uint8)
    for variant, column in (("pass", 1), ("readout", 2)):
        got = chromvale.measures(colours[:, 0], colours[:, 1], colours[:, 2], variant)
        expected = np.array([case[column] for case in MEASURE_CASES])
        np.testing.assert_array_equal(np.stack(got, axis=-1), expected)
    grid = chromvale.measures(np.arange(4).reshape(2, 2), 0, np.int64(9))
    assert grid.hue.shape == (2, 2)
    assert grid.luma[1, 1] == chromvale.measures(3, 0, 9).luma


ERRORS = [
    (lambda: chromvale.class_counts([[[1, 2, 3]]]), TypeError, "numpy.ndarray"),
    (lambda: chromvale.class_counts(np.zeros((2, 2, 3), np.float32)), TypeError, "dtype float32"),
    (lambda: chromvale.class_counts(np.zeros((2, 2, 3), np.int8)), TypeError, "uint8"),
    (lambda: chromvale.class_counts(np.zeros((4, 4), np.uint8)), ValueError, "shape (4, 4)"),
    (lambda: chromvale.render(np.zeros((4, 4, 2), np.uint8), "all"), ValueError, "(H, W, 3)"),
    (lambda: chromvale.hue_histogram(np.zeros((0, 4, 3), np.uint8)), ValueError, "at least one pixel"),
    (lambda: chromvale.class_counts(np.zeros((4, 4, 3), np.uint8), order="rgba"), ValueError, "order"),
    (lambda: chromvale.class_counts(np.zeros((4, 4, 3), np.uint8), threads=0), ValueError, "threads"),
    (lambda: chromvale.render(np.zeros((4, 4, 3), np.uint8), "violet"), ValueError, "unknown view"),
    (lambda: chromvale.measures(256, 0, 0), ValueError, "0..255"),
    (lambda: chromvale.measures([0, -1], 0, 0), ValueError, "0..255"),
    (lambda: chromvale.measures(1.5, 0, 0), TypeError, "whole numbers"),
    (lambda: chromvale.measures(1, 2, 3, variant="window"), ValueError, "variant"),
    (lambda: chromvale.stats([], jobs=0), ValueError, "jobs"),
]


@pytest.mark.parametrize("call,error,message", ERRORS)
def test_wrong_input_raises_with_what_was_expected(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)


@pytest.mark.parametrize("content,kind", [
    (b"", "not_a_picture"),
    (b"plain text, no picture at all\n", "not_a_picture"),
    (bmp_bytes(np.zeros((20, 20, 3), np.uint8))[:300], "truncated"),
    (None, "open"),
])
def test_read_of_a_bad_file_raises_picture_error_with_both_texts(tmp_path, content, kind):
    path = tmp_path / "bad.bmp"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(chromvale.PictureError) as caught:
        chromvale.read(path)
    error = caught.value
    assert isinstance(error, ValueError)
    assert error.kind == kind
    assert error.english and str(error) == error.english and error.english.isascii()
    assert error.japanese and not error.japanese.isascii()


def test_class_counts_releases_the_gil():
    # With a switch interval far longer than the test, the main thread keeps the GIL
    # between its own instructions, so the counting thread (which sleeps between counts,
    # giving the GIL back each time) can count during a call only if the call gives the
    # GIL up itself. A busy machine may leave the thread unscheduled through one call,
    # so a few calls are tried; a call that holds the GIL never lets it count.
    picture = random_picture(np.random.default_rng(4), 2048, 2048)
    counter = [0]
    running = threading.Event()
    stop = threading.Event()

    def count():
        running.set()
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0.0005)

    old = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    thread = threading.Thread(target=count)
    during = 0
    try:
        thread.start()
        running.wait()
        for _ in range(20):
            before = counter[0]
            chromvale.class_counts(picture, threads=1)
            during = counter[0] - before
            if during > 0:
                break
    finally:
        stop.set()
        sys.setswitchinterval(old)
        thread.join()
    assert during > 0
