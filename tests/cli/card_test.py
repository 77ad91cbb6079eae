# SPDX-License-Identifier: MIT
"""chromvale-cli card on scenes that make_card_scene draws: the goal on a cast picture
(a 3 x 3 mix in linear light, exposure 0.75, sensor noise, saved as JPEG of quality 92 by
Pillow), every ΔE00 checked against scikit-image's own deltaE_ciede2000, the corrected
picture measured again, the text, and a picture without a card.

    CHROMVALE_CLI=... MAKE_CARD_SCENE=... python3 -m pytest card_test.py
"""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import needs  # noqa: E402

CLI = os.environ["CHROMVALE_CLI"]
MAKE = os.environ["MAKE_CARD_SCENE"]


def skimage_color():
    try:
        from skimage import color
    except ImportError:
        text = needs.missing_text("the Python module skimage", "python3-skimage")
        if needs.in_ci():
            pytest.fail(text, pytrace=False)
        pytest.skip(text)
    return color


def de00(first, second):
    """scikit-image's CIEDE2000 of sRGB colours given in 8-bit levels."""
    color = skimage_color()
    lab = [color.rgb2lab(np.asarray(c, float).reshape(1, -1, 3) / 255) for c in (first, second)]
    return color.deltaE_ciede2000(lab[0], lab[1]).ravel()


def scene(tmp_path, name, *options):
    png = tmp_path / (name + ".png")
    out = subprocess.run([MAKE, str(png), *options], capture_output=True, text=True, check=True)
    return png, json.loads(out.stdout)


def card(*args):
    return subprocess.run([CLI, "card", *map(str, args)], capture_output=True, text=True)


@pytest.fixture(scope="module")
def cast_jpeg(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("cast")
    png, centres = scene(tmp, "cast", "--size", "1600,1100", "--centre", "900,520",
                         "--card-width", "540", "--rotation", "157", "--tilt", "0.25,-0.15",
                         "--cast", "--noise", "3")
    jpeg = tmp / "cast.jpg"
    Image.open(png).save(jpeg, quality=92)
    return jpeg, centres


@pytest.mark.parametrize("model", ["3x3", "affine", "polynomial"])
def test_the_cast_picture_meets_the_goal(cast_jpeg, model):
    jpeg, centres = cast_jpeg
    done = card(jpeg, "--json", "--correction", model)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["correction"]["model"] == model
    assert got["de00_before_mean"] >= 8
    assert got["de00_after_mean"] <= 2.5
    assert got["de00_after_max"] <= 6
    assert got["hidden"] == []
    patches = got["patches"]
    assert [p["index"] for p in patches] == list(range(1, 25))
    assert patches[0]["name"] == "dark skin" and patches[18]["name"] == "white"
    assert patches[23]["name"] == "black"
    for p, (x, y) in zip(patches, centres):
        assert abs(p["x"] - x) < 1.5 and abs(p["y"] - y) < 1.5, p["index"]
    # Every difference as scikit-image computes it from the levels printed.
    measured = np.array([p["measured"] for p in patches])
    corrected = np.array([p["corrected"] for p in patches])
    reference = np.array([p["reference"] for p in patches])
    before = de00(reference, measured)
    after = de00(reference, corrected)
    assert np.allclose(before, [p["de00_before"] for p in patches], atol=2e-3)
    assert np.allclose(after, [p["de00_after"] for p in patches], atol=2e-3)
    assert got["de00_before_mean"] == pytest.approx(before.mean(), abs=2e-3)
    assert got["de00_after_max"] == pytest.approx(after.max(), abs=2e-3)


def test_the_corrected_picture_shows_the_cards_colours(cast_jpeg, tmp_path):
    jpeg, centres = cast_jpeg
    out = tmp_path / "corrected.png"
    done = card(jpeg, "--corrected", out)
    assert done.returncode == 0, done.stderr
    picture = np.asarray(Image.open(out).convert("RGB"), float)
    assert picture.shape == (1100, 1600, 3)
    # Each patch's middle, measured again in the file written.
    means = np.array([picture[int(y) - 8:int(y) + 9, int(x) - 8:int(x) + 9].reshape(-1, 3).mean(0)
                      for x, y in centres])
    reference = np.array([p["reference"] for p in json.loads(card(jpeg, "--json").stdout)["patches"]])
    differences = de00(reference, means)
    assert differences.mean() <= 2.5 and differences.max() <= 6
    # The text names the correction and the two means.
    lines = done.stdout.splitlines()
    assert lines[0].endswith("24 of 24 patches seen, turned %s degrees" % lines[0].split()[-2])
    assert any(line.startswith("correction (3x3, in linear light") for line in lines)
    assert lines[-2].startswith("dE00 before: mean ") and lines[-1].startswith("dE00 after:  mean ")


def test_hidden_patches_are_named_and_left_out(tmp_path):
    png, _ = scene(tmp_path, "leaves", "--rotation", "75", "--covered", "4,15,21", "--noise", "2")
    got = json.loads(card(png, "--json").stdout)
    assert got["hidden"] == [4, 15, 21]
    hidden = [p for p in got["patches"] if not p["visible"]]
    assert [p["index"] for p in hidden] == [4, 15, 21]
    assert all(p["measured"] is None and p["de00_after"] is None for p in hidden)
    text = card(png).stdout
    assert "21 of 24 patches seen" in text and "on the 21 patches seen" in text
    assert sum("(hidden)" in line for line in text.splitlines()) == 3


@pytest.mark.parametrize("options, reason", [
    (["--no-card"], "too few squares of the card's pattern"),
    (["--no-card", "--decoy", "600,450"], "not the card's colours"),
    (["--covered", "1,8,15,22"], "only 20 of the card's 24 patches can be seen"),
])
def test_a_picture_without_a_card_fails_with_the_reason(tmp_path, options, reason):
    png, _ = scene(tmp_path, "none", *options)
    done = card(png, "--json")
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr.startswith(f"chromvale-cli: {png}: no colour card found: ")
    assert reason in done.stderr


def test_a_lossy_or_unwritable_output_is_refused_before_reading(tmp_path):
    done = card(tmp_path / "missing.jpg", "--corrected", tmp_path / "out.jpg")
    assert done.returncode == 1
    assert "out.jpg" in done.stderr and "missing.jpg" not in done.stderr
    assert not (tmp_path / "out.jpg").exists()
    unreadable = card(tmp_path / "missing.jpg")
    assert unreadable.returncode == 1 and "missing.jpg" in unreadable.stderr
    assert card(tmp_path / "missing.jpg", "--correction", "cubic").returncode == 2
