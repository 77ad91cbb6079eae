# SPDX-License-Identifier: MIT
"""chromvale.card and chromvale.plot.card on scenes that make_card_scene draws: the same
numbers as chromvale-cli card --json, the differences as scikit-image computes them, the
hidden patches, and the errors."""
import json
import os
import subprocess

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pytest  # noqa: E402
from matplotlib.patches import Polygon  # noqa: E402

import chromvale  # noqa: E402
import chromvale.plot  # noqa: E402
from conftest import require_module  # noqa: E402

MAKE = os.environ["MAKE_CARD_SCENE"]
CLI = os.environ["CHROMVALE_CLI"]


def scene(path, *options):
    out = subprocess.run([MAKE, str(path), *options], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


@pytest.fixture(scope="module")
def covered(tmp_path_factory):
    path = tmp_path_factory.mktemp("card") / "covered.png"
    centres = scene(path, "--rotation", "205", "--tilt", "0.2,0.1", "--covered", "2,17",
                    "--cast", "--noise", "2")
    return path, centres


def test_the_patches_as_a_frame_with_the_fit_in_attrs(covered):
    path, centres = covered
    frame = chromvale.card(path)
    assert list(frame["index"]) == list(range(1, 25))
    assert list(frame.columns) == [
        "index", "name", "x", "y", "visible", "r", "g", "b", "ref_r", "ref_g", "ref_b",
        "corrected_r", "corrected_g", "corrected_b", "de00_before", "de00_after"]
    assert frame.loc[18, "name"] == "white" and frame.loc[23, "name"] == "black"
    assert np.abs(frame[["x", "y"]].to_numpy() - np.array(centres)).max() < 1.5
    hidden = frame[~frame.visible]
    assert list(hidden["index"]) == [2, 17]
    assert hidden[["r", "de00_before", "de00_after"]].isna().all().all()
    assert frame.attrs["hidden"] == [2, 17]
    assert frame.attrs["correction"]["model"] == "3x3"
    assert len(frame.attrs["correction"]["coefficients"]) == 3
    assert frame.attrs["de00_before_mean"] >= 8 and frame.attrs["de00_after_mean"] <= 2.5
    # The numbers chromvale-cli card --json prints for the same picture.
    cli = json.loads(subprocess.run([CLI, "card", "--json", str(path)], capture_output=True,
                                    text=True, check=True).stdout)
    assert frame.attrs["de00_after_mean"] == cli["de00_after_mean"]
    assert frame.attrs["correction"] == cli["correction"]
    # The differences as scikit-image computes them from the levels in the frame.
    color = require_module("skimage.color", "python3-skimage")
    seen = frame[frame.visible]
    reference = seen[["ref_r", "ref_g", "ref_b"]].to_numpy(float).reshape(1, -1, 3) / 255
    for columns, name in ((["r", "g", "b"], "de00_before"),
                          (["corrected_r", "corrected_g", "corrected_b"], "de00_after")):
        colours = seen[columns].to_numpy(float).reshape(1, -1, 3) / 255
        expected = color.deltaE_ciede2000(color.rgb2lab(reference), color.rgb2lab(colours))
        assert np.allclose(expected.ravel(), seen[name], atol=2e-3)


@pytest.mark.parametrize("correction, terms", [("affine", 4), ("polynomial", 10)])
def test_other_corrections(covered, correction, terms):
    frame = chromvale.card(covered[0], correction=correction)
    fit = frame.attrs["correction"]
    assert fit["model"] == correction and len(fit["terms"]) == terms
    assert all(len(row) == terms for row in fit["coefficients"])
    assert frame.attrs["de00_after_mean"] <= 2.5


def test_errors(tmp_path):
    empty = tmp_path / "field.png"
    scene(empty, "--no-card")
    with pytest.raises(chromvale.CardNotFoundError, match="no colour card found: too few squares"):
        chromvale.card(empty)
    with pytest.raises(chromvale.PictureError):
        chromvale.card(tmp_path / "missing.png")
    with pytest.raises(ValueError, match="correction must be one of"):
        chromvale.card(empty, correction="cubic")


def test_plot_outlines_and_numbers_each_patch_and_shows_before_and_after(covered, tmp_path):
    path, _ = covered
    figure = chromvale.plot.card(path)
    picture_axes, card_axes = figure.axes
    outlines = [p for p in picture_axes.patches if isinstance(p, Polygon)]
    assert len(outlines) == 24
    dashed = [p for p in outlines if p.get_linestyle() == "--"]
    assert len(dashed) == 2
    labels = sorted(int(t.get_text()) for t in picture_axes.texts)
    assert labels == list(range(1, 25))
    frame = chromvale.card(path)
    # Patch 1's swatch: the measured colour on the left, the corrected on the right.
    first = frame.iloc[0]
    colours = [tuple(np.round(np.array(p.get_facecolor()[:3]) * 255, 3)) for p in card_axes.patches]
    assert tuple(np.round(first[["r", "g", "b"]].to_numpy(float), 3)) in colours
    assert tuple(np.round(first[["corrected_r", "corrected_g", "corrected_b"]].to_numpy(float), 3)) in colours
    figure.savefig(tmp_path / "card.png", dpi=60)
