# SPDX-License-Identifier: MIT
"""The plots draw with Agg, in the colours of the classes."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.image  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import chromvale  # noqa: E402
import chromvale.plot  # noqa: E402
from conftest import random_picture, write_bmp  # noqa: E402


@pytest.fixture()
def table(tmp_path):
    # An all-green picture (hue 150, in the middle of the green band) beside a mixed one
    # and a broken file.
    write_bmp(tmp_path / "a_green.bmp", np.full((4, 6, 3), (0, 255, 127), np.uint8))
    write_bmp(tmp_path / "b_mixed.bmp", random_picture(np.random.default_rng(5), 30, 40))
    (tmp_path / "c_broken.bmp").write_text("no picture")
    return chromvale.stats(tmp_path)


def test_an_all_green_picture_is_a_bar_of_the_green_colour(table, tmp_path):
    assert table.loc[0, "green_share"] == 100.0
    figure = chromvale.plot.shares(table)
    ax = figure.axes[0]
    green = [p for p in ax.patches if p.get_y() < 0 < p.get_y() + p.get_height() and p.get_width() > 0]
    assert len(green) == 1
    assert green[0].get_facecolor()[:3] == pytest.approx(chromvale.plot.CLASS_COLOURS["green"])
    path = tmp_path / "shares.png"
    figure.savefig(path)
    # The middle of the green bar in the written PNG is the green class's colour.
    figure.canvas.draw()
    x, y = ax.transData.transform((50, 0))
    pixels = matplotlib.image.imread(path)
    height = pixels.shape[0]
    assert pixels[int(height - y), int(x), :3] == pytest.approx(
        chromvale.plot.CLASS_COLOURS["green"], abs=1 / 255)


def test_the_class_colours_are_distinct_and_cover_every_class():
    colours = chromvale.plot.CLASS_COLOURS
    assert set(colours) == set(chromvale.CLASSES) | {"none"}
    assert len(set(colours.values())) == len(colours)


def test_hue_histogram_draws_from_an_array_or_a_table_row(tmp_path):
    picture = random_picture(np.random.default_rng(6), 50, 50)
    write_bmp(tmp_path / "p.bmp", picture)
    row = chromvale.stats(tmp_path, histogram=True).iloc[0]
    hist = chromvale.hue_histogram(picture)
    for source in (hist, row):
        figure = chromvale.plot.hue_histogram(source, title="p.bmp")
        figure.savefig(tmp_path / "wheel.png", dpi=60)
        heights = [p.get_height() for p in figure.axes[0].patches[:360]]
        assert max(heights) == 1.0
        assert np.argmax(heights) == np.argmax(hist)
    with pytest.raises(ValueError, match="360"):
        chromvale.plot.hue_histogram(hist[:100])
