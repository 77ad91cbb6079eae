# SPDX-License-Identifier: MIT
"""The season's products in Python (chromvale.read_days, season, transitions) equal to
chromvale-cli season and transitions on the same tables: the network's 3-day file with its
header block and NA cells, our days table with regions, a data frame handed over; --out
written whole or not at all; bad tables refused alike; and plot.season drawing what the
table holds."""
import math
import subprocess

import numpy as np
import pandas as pd
import pytest

import chromvale
import chromvale.plot

RISE, FALL = 130, 285  # the midpoints, days of the year


def period_days(first_year, years):
    """The middle days of days 1-3, 4-6, ... of each year, as chromvale-cli days reports."""
    out = []
    for year in range(first_year, first_year + years):
        start = pd.Timestamp(year, 1, 1)
        length = 366 if pd.Timestamp(year, 12, 31).dayofyear == 366 else 365
        for first in range(0, length, 3):
            out.append(start + pd.Timedelta(days=min(first + 1, length - 1)))
    return out


def made_table(years=3, seed=1, network=False, region=None, shift=0.0):
    """A 3-day days table of a logistic season with noise, two foggy days, a gap of three
    weeks and, in the network's form, its header block and NA in the empty cells."""
    rng = np.random.default_rng(seed)
    empty = "NA" if network else ""
    lines = []
    if network:
        lines += ["#", "# 3-day summary product time series for madeup", "#", "# Site: madeup",
                  "# Veg Type: DB", "# ROI ID Number: 1000", "# Aggregation Period: 3", "#"]
    columns = "date,year,doy,image_count,midday_filename,gcc_mean,gcc_50,gcc_75,gcc_90," \
              "rcc_mean,rcc_50,rcc_75,rcc_90,snow_flag"
    lines.append(("region," if region else "") + columns)
    for day in period_days(2016, years):
        doy = day.dayofyear
        g = 0.34 + 0.1 / (1 + math.exp(-(doy - RISE - shift) / 5)) \
            - 0.1 / (1 + math.exp(-(doy - FALL - shift) / 7))
        if day.strftime("%m-%d") in ("06-15", "08-02"):
            g -= 0.03
        gap = pd.Timestamp(2017, 7, 1) <= day <= pd.Timestamp(2017, 7, 21)
        cells = [day.strftime("%Y-%m-%d"), str(day.year), str(doy)]
        if gap:
            cells += ["0", empty] + [empty] * 8
        else:
            cells += ["12", f"madeup_{day.strftime('%Y_%m_%d')}_120000.jpg"]
            cells += [f"{g + o + rng.normal(0, 0.002):.6f}" for o in (-0.009, -0.008, -0.004, 0)]
            cells += [f"{0.45 - 0.5 * (g - 0.34) + o + rng.normal(0, 0.002):.6f}"
                      for o in (0, 0.002, 0.006, 0.01)]
        cells.append("0" if not gap else empty)
        lines.append((f"{region}," if region else "") + ",".join(cells))
    return "\n".join(lines) + "\n"


def run(cli, *args, **kwargs):
    return subprocess.run([cli, *map(str, args)], capture_output=True, check=False, **kwargs)


def from_cli(folder, output):
    """The CLI's output read as the module reads a table."""
    path = folder / "from_cli.csv"
    path.write_bytes(output)
    return chromvale.read_days(path)


@pytest.fixture()
def network_file(tmp_path):
    path = tmp_path / "madeup_DB_1000_3day.csv"
    path.write_text(made_table(network=True))
    return path


def test_read_days_reads_the_networks_file(network_file):
    days = chromvale.read_days(network_file)
    assert days.attrs["header"]["Site"] == "madeup"
    assert days.attrs["header"]["ROI ID Number"] == "1000"
    assert days.attrs["na"] is True
    assert str(days["year"].dtype) == "Int64" and str(days["image_count"].dtype) == "Int64"
    assert days["gcc_90"].dtype == np.float64 and days["date"].dtype == object
    gap = days[days["image_count"] == 0]
    assert len(gap) == 7 and gap["gcc_90"].isna().all() and gap["snow_flag"].isna().all()
    assert (gap["midday_filename"] == "").all()


@pytest.mark.parametrize("snow", [False, True])
def test_season_equals_the_cli(cli, network_file, tmp_path, snow):
    flags = ["--snow-outliers"] if snow else []
    done = run(cli, "season", network_file, *flags)
    assert done.returncode == 0, done.stderr
    want = from_cli(tmp_path, done.stdout)
    got = chromvale.season(network_file, snow_outliers=snow)
    pd.testing.assert_frame_equal(got, want)
    # The file keeps its header block and NA cells.
    assert done.stdout.decode().startswith("#\n# 3-day summary product time series for madeup\n")
    assert b",NA," in done.stdout
    # A frame read from the file gives the file's season.
    pd.testing.assert_frame_equal(chromvale.season(chromvale.read_days(network_file),
                                                   snow_outliers=snow), want)
    flagged = got[got["outlierflag_gcc_90"] == 1]["date"].str[5:].tolist()
    assert "06-15" in flagged and "08-02" in flagged
    assert set(got.loc[got["image_count"] == 0, "int_flag"]) == {1}
    assert got["smooth_ci_gcc_90"].max() <= 0.02


def test_transitions_equal_the_cli_and_find_the_midpoints(cli, network_file, tmp_path):
    done = run(cli, "transitions", network_file)
    assert done.returncode == 0, done.stderr
    got = chromvale.transitions(network_file)
    pd.testing.assert_frame_equal(got, from_cli(tmp_path, done.stdout))
    assert list(got.columns[:8]) == ["site", "veg_type", "roi_id", "direction", "gcc_value",
                                     "transition_10", "transition_25", "transition_50"]
    assert set(got["site"]) == {"madeup"} and set(got["roi_id"]) == {"1000"}
    gcc90 = got[got["gcc_value"] == "gcc_90"]
    for direction, midpoint in (("rising", RISE), ("falling", FALL)):
        t50 = pd.to_datetime(gcc90.loc[gcc90["direction"] == direction, "transition_50"])
        assert len(t50) == 3
        assert np.all(np.abs(t50.dt.dayofyear.to_numpy() - midpoint) <= 2), t50.tolist()


def test_our_days_table_by_region_and_a_data_frame(cli, tmp_path):
    text = made_table(region="east") + "".join(
        made_table(region="west", seed=2, shift=9).splitlines(keepends=True)[1:])
    path = tmp_path / "days.csv"
    path.write_text(text)
    frame = chromvale.read_days(path)
    assert frame.attrs["na"] is False and frame.attrs["header"] == {}
    done = run(cli, "season", path)
    assert done.returncode == 0, done.stderr
    pd.testing.assert_frame_equal(chromvale.season(frame), from_cli(tmp_path, done.stdout))
    dates = chromvale.transitions(frame)
    assert set(dates["roi_id"]) == {"east", "west"}
    rising = dates[(dates["direction"] == "rising") & (dates["gcc_value"] == "gcc_90")]
    shift = (pd.to_datetime(rising.groupby("roi_id")["transition_50"].first()).dt.dayofyear)
    assert 7 <= shift["west"] - shift["east"] <= 11
    # From standard input, as a file.
    piped = run(cli, "transitions", "-", input=path.read_bytes())
    assert piped.returncode == 0 and piped.stdout == run(cli, "transitions", path).stdout


def test_a_frame_from_chromvale_days_gives_the_commands_tables(cli, tmp_path):
    # A stats table as chromvale.stats(indices=True) gives it, three pictures a day for
    # two years of a season, without the pictures themselves.
    rows = []
    for day in pd.date_range("2021-01-01", "2022-12-31"):
        doy = day.dayofyear
        g = 0.34 + 0.1 / (1 + math.exp(-(doy - RISE) / 5)) - 0.1 / (1 + math.exp(-(doy - FALL) / 7))
        for hour in (10, 12, 14):
            total = 300.0
            green = total * g
            red = (total - green) * 0.55
            rows.append({"file": f"cam_{day:%Y_%m_%d}_{hour}0000.jpg",
                         "taken": f"{day:%Y-%m-%d}T{hour}:00:00", "error": "",
                         "r_mean": round(red, 6), "g_mean": round(green, 6),
                         "b_mean": round(total - green - red, 6),
                         "gcc": round(green / total, 6), "rcc": round(red / total, 6)})
    stats = pd.DataFrame(rows)
    days = chromvale.days(stats, window=3)
    path = tmp_path / "stats.csv"
    stats.to_csv(path, index=False, float_format="%.6f")
    made = run(cli, "days", "--window", 3, path)
    assert made.returncode == 0, made.stderr
    for command, function in (("season", chromvale.season), ("transitions", chromvale.transitions)):
        done = run(cli, command, "-", input=made.stdout)
        assert done.returncode == 0, done.stderr
        pd.testing.assert_frame_equal(function(days), from_cli(tmp_path, done.stdout))
    dates = chromvale.transitions(days)
    assert len(dates) == 16  # two rising and two falling seasons of four series


def test_out_is_written_whole_or_left_alone(cli, network_file, tmp_path):
    out = tmp_path / "season.csv"
    assert run(cli, "season", network_file, "--out", out).returncode == 0
    assert out.read_bytes() == run(cli, "season", network_file).stdout
    bad = tmp_path / "bad.csv"
    bad.write_text("date,gcc_90\n2024-01-01,0.3\n2023-12-31,0.3\n")
    done = run(cli, "season", bad, "--out", out)
    assert done.returncode == 2
    assert b"row 2: date 2023-12-31 is not after 2024-01-01" in done.stderr
    assert out.read_bytes() == run(cli, "season", network_file).stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["bad.csv", network_file.name, "season.csv"])
    # --na writes NA in our own table's empty cells.
    ours = tmp_path / "ours.csv"
    ours.write_text(made_table())
    assert b",NA," not in run(cli, "season", ours).stdout
    assert b",NA," in run(cli, "season", ours, "--na").stdout


def test_bad_tables_are_refused_alike(cli, tmp_path):
    cases = [  # (the table, the words of both messages)
        ("day,gcc_90\n2024-01-01,0.3\n", "no date column"),
        ("date,gcc_90\n2024-01-01,0.3\n2024-02-30,0.3\n", "row 2: date '2024-02-30' is not a date"),
        ("date,gcc_90\n2024-01-01,0.3,1\n", "row 1: 3 cells where there are 2"),
        ("date,r_mean\n2024-01-01,40\n", "no gcc or rcc column"),
    ]
    for text, words in cases:
        path = tmp_path / "t.csv"
        path.write_text(text)
        with pytest.raises(ValueError, match=words):
            chromvale.season(path)
        done = run(cli, "season", path)
        assert done.returncode == 2 and words in done.stderr.decode(), done.stderr
    path.write_text("date,gcc_90\n2024-01-01,0.3\n")
    with pytest.raises(ValueError, match="snow_outliers: the table has no snow_flag"):
        chromvale.transitions(path, snow_outliers=True)
    assert b"--snow-outliers: the table has no snow_flag" in \
        run(cli, "transitions", path, "--snow-outliers").stderr
    folder = run(cli, "season", tmp_path)
    assert folder.returncode == 2 and b"is a folder" in folder.stderr
    with pytest.raises(TypeError, match="days table"):
        chromvale.season(42)


def test_plot_season_draws_the_table(network_file, tmp_path):
    table = chromvale.season(network_file)
    dates = chromvale.transitions(network_file)
    figure = chromvale.plot.season(table, dates)
    ax = figure.axes[0]
    lines = {line.get_label(): line for line in ax.get_lines()}
    np.testing.assert_allclose(lines["smooth_gcc_90"].get_ydata(), table["smooth_gcc_90"])
    outliers = table[table["outlierflag_gcc_90"] == 1]
    np.testing.assert_allclose(lines["outlier"].get_ydata(), outliers["gcc_90"])
    kept = table[(table["outlierflag_gcc_90"] == 0)]
    assert len(lines["gcc_90"].get_ydata()) == len(kept)
    # Three rising and three falling seasons, three dates each, with their intervals.
    assert len(ax.containers) == 18
    assert len(ax.collections) >= 1  # the band
    figure.savefig(tmp_path / "season.png")
    # A days table is smoothed first, and transitions=True makes the dates.
    again = chromvale.plot.season(network_file, True, measure="gcc_mean")
    assert len(again.axes[0].containers) == 18
    regions = made_table(region="east") + "".join(
        made_table(region="west", seed=2).splitlines(keepends=True)[1:])
    (tmp_path / "regions.csv").write_text(regions)
    both = chromvale.season(tmp_path / "regions.csv")
    with pytest.raises(ValueError, match="pick one with region="):
        chromvale.plot.season(both)
    assert chromvale.plot.season(both, region="west").axes[0].get_title() == "west"
