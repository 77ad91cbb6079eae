# SPDX-License-Identifier: MIT
"""Every one of the 16,777,216 colours, as one 4096 x 4096 picture.

The RGB array goes through the band conversion, its BGR copy is read in place by the
kernels, so the two agreeing holds the conversion to account; the views' masks and grey
code are held against the scalar measures of every colour, computed one colour at a time
by the colour library.
"""
import numpy as np
import pytest

import chromvale


@pytest.fixture(scope="module")
def rgb():
    colours = np.arange(1 << 24, dtype=np.uint32)
    channels = [(colours >> shift) & 255 for shift in (16, 8, 0)]
    return np.stack(channels, axis=-1).astype(np.uint8).reshape(4096, 4096, 3)


@pytest.fixture(scope="module")
def bgr(rgb):
    return np.ascontiguousarray(rgb[..., ::-1])


@pytest.fixture(scope="module")
def measured(rgb):
    return chromvale.measures(rgb[..., 0], rgb[..., 1], rgb[..., 2])


def test_class_counts_and_histogram_equal_the_in_place_kernel(rgb, bgr):
    counts = chromvale.class_counts(rgb)
    assert counts == chromvale.class_counts(bgr, order="bgr")
    assert counts.pixels == 1 << 24
    np.testing.assert_array_equal(chromvale.hue_histogram(rgb),
                                  chromvale.hue_histogram(bgr, order="bgr"))


@pytest.mark.parametrize("view", list(chromvale.VIEWS))
def test_render_equals_the_pass_on_the_bgr_copy(rgb, bgr, view):
    np.testing.assert_array_equal(chromvale.render(rgb, view),
                                  chromvale.render(bgr, view, order="bgr"), err_msg=view)


def test_masks_are_the_class_counts(rgb):
    counts = chromvale.class_counts(rgb)
    for name in chromvale.CLASSES:
        mask = chromvale.render(rgb, name.replace("_", "-"))
        assert np.count_nonzero(mask == 255) == counts[name], name
        assert np.count_nonzero(mask) == counts[name], name


def test_grey_code_and_histogram_follow_the_measures_of_each_colour(rgb, measured):
    hue, sat, luma = (m.astype(np.int64) for m in measured)
    coloured = (sat > 25) & (luma > 50)
    band = np.where((hue < 18) | (hue > 341), 0, (hue - 18) // 36 + 1)
    expected = np.where(coloured, 60 + 20 * np.clip(band, 0, 9), 0)
    np.testing.assert_array_equal(chromvale.render(rgb, "all"), expected)
    member = (sat >= 26) & (luma >= 41)
    np.testing.assert_array_equal(chromvale.hue_histogram(rgb),
                                  np.bincount(hue[member], minlength=360))
