# SPDX-License-Identifier: MIT
"""Day summaries (chromvale-cli days, chromvale.days) against a reference of the rules
written here on its own: pictures made for several days, a dark one and a night one among
them, one-day and three-day periods, with and without a site (NOAA's solar position, in
its own Python here), and the CLI's table equal to the module's. Bad tables and options
are refused, naming the row or the option."""
import io
import math
import os
import subprocess
from datetime import datetime, timedelta
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import chromvale
import chromvale.plot
from conftest import write_bmp

SITE = (42.5378, -72.1715)  # a forest in New England, five hours west of UTC in winter
OFFSET = -5


# ---- The reference -------------------------------------------------------------------

def solar_elevation(lat, lon, utc):
    """NOAA's solar calculator, step by step, corrected for refraction."""
    def s(a):
        return math.sin(math.radians(a))

    def c(a):
        return math.cos(math.radians(a))

    jd = (utc - datetime(1970, 1, 1)).total_seconds() / 86400 + 2440587.5
    t = (jd - 2451545) / 36525
    l0 = (280.46646 + t * (36000.76983 + t * 0.0003032)) % 360
    m = 357.52911 + t * (35999.05029 - 0.0001537 * t)
    e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t)
    centre = s(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) + s(2 * m) * (
        0.019993 - 0.000101 * t) + s(3 * m) * 0.000289
    omega = 125.04 - 1934.136 * t
    apparent = l0 + centre - 0.00569 - 0.00478 * s(omega)
    obliquity = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60 \
        + 0.00256 * c(omega)
    declination = math.degrees(math.asin(s(obliquity) * s(apparent)))
    y = math.tan(math.radians(obliquity / 2)) ** 2
    eot = 4 * math.degrees(y * s(2 * l0) - 2 * e * s(m) + 4 * e * y * s(m) * c(2 * l0)
                           - 0.5 * y * y * s(4 * l0) - 1.25 * e * e * s(2 * m))
    minutes = utc.hour * 60 + utc.minute + utc.second / 60
    solar = (minutes + eot + 4 * lon) % 1440
    hour_angle = solar / 4 - 180
    zenith = math.degrees(math.acos(s(lat) * s(declination) + c(lat) * c(declination)
                                    * c(hour_angle)))
    el = 90 - zenith
    tn = math.tan(math.radians(el))
    if el > 85:
        r = 0
    elif el > 5:
        r = 58.1 / tn - 0.07 / tn ** 3 + 0.000086 / tn ** 5
    elif el > -0.575:
        r = 1735 + el * (-518.2 + el * (103.4 + el * (-12.79 + el * 0.711)))
    else:
        r = -20.772 / tn
    return el + r / 3600


def period(day, window):
    """The first and the middle day of the period holding day."""
    if window == 1:
        return day, day
    doy = day.timetuple().tm_yday
    first = day - timedelta(days=(doy - 1) % 3)
    return first, first + timedelta(days=1)


def rounded(fraction):
    """To six decimals, half up, as the tables' millionths."""
    return float(math.floor(fraction * 1_000_000 + Fraction(1, 2))) / 1_000_000


def reference(table, window, site=None, utc_offset=None, brightness=(100, 665),
              time_window=("00:00:00", "23:59:59"), min_images=1, min_elevation=10):
    """The summaries by the rules, from the table's cells as exact fractions."""
    clock = [sum(int(p) * f for p, f in zip(t.split(":"), (3600, 60, 1))) for t in time_window]
    rows, groups = [], {}
    first = last = None
    for _, row in table.iterrows():
        if pd.notna(row["error"]):
            continue
        taken = row["taken"]
        local = datetime.fromisoformat(taken[:19])
        if len(taken) > 19:
            sign = -1 if taken[19] == "-" else 1
            offset = sign * timedelta(hours=int(taken[20:22]), minutes=int(taken[23:25]))
        else:
            offset = timedelta(hours=utc_offset) if utc_offset is not None else None
        day = local.date()
        first, last = min(first or day, day), max(last or day, day)
        group = groups.setdefault(row.get("region", ""), {})
        values = [Fraction(f"{row[c]:.6f}") for c in ("r_mean", "g_mean", "b_mean", "gcc", "rcc")]
        seconds = local.hour * 3600 + local.minute * 60 + local.second
        elevation = solar_elevation(*site, local - offset) if site else None
        keep = clock[0] <= seconds <= clock[1] and \
            Fraction(brightness[0]) <= sum(values[:3]) <= Fraction(brightness[1]) and \
            (elevation is None or elevation >= min_elevation)
        if keep:
            group.setdefault(period(day, window)[0], []).append((row["file"], local, values, elevation))
    for region, periods in groups.items():
        start = period(first, window)[0]
        while start <= period(last, window)[0]:
            middle = period(start, window)[1]
            kept = periods.get(start, [])
            out = {"region": region, "date": middle.isoformat(), "year": middle.year,
                   "doy": middle.timetuple().tm_yday, "image_count": len(kept)}
            if kept and len(kept) >= min_images:
                noon = datetime.combine(middle, datetime.min.time()) + timedelta(hours=12)
                midday = min(kept, key=lambda k: (abs(k[1] - noon), k[1]))
                out["midday_file"] = midday[0]
                for name, v in zip(("r", "g", "b", "gcc", "rcc"), midday[2]):
                    out[f"midday_{name}"] = rounded(v)
                for k, name in enumerate(("r", "g", "b", "gcc", "rcc")):
                    v = [x[2][k] for x in kept]
                    mean = sum(v) / len(v)
                    out[f"{name}_mean"] = rounded(mean)
                    out[f"{name}_std"] = math.sqrt(sum((x - mean) ** 2 for x in v) / len(v))
                    if name in ("gcc", "rcc"):
                        for q in (50, 75, 90):
                            out[f"{name}_{q}"] = float(np.quantile([float(x) for x in v], q / 100))
                out["max_solar_elev"] = max(k[3] for k in kept) if site else None
            rows.append(out)
            start = period(start + timedelta(days=window), window)[0]
    return rows


def expect_days(got, want):
    assert len(got) == len(want)
    for (_, g), w in zip(got.iterrows(), want):
        for name, value in w.items():
            if name == "region" and "region" not in got.columns:
                continue
            if value is None:
                assert pd.isna(g[name]), (w["date"], name)
            elif isinstance(value, float):
                tolerance = 1e-5 if name == "max_solar_elev" else 6e-7
                assert g[name] == pytest.approx(value, abs=tolerance), (w["date"], name)
            else:
                assert g[name] == value, (w["date"], name)
        if w["image_count"] == 0 or len(w) == 5:
            assert pd.isna(g["midday_file"]) or g["midday_file"] == "", w["date"]
            assert pd.isna(g["gcc_90"]), w["date"]


# ---- The pictures ----------------------------------------------------------------------

# (day of June 2024, local time, green level): five summer days, one of them without a
# picture; a night picture (bright, but the sun is down), a dark one, and two pictures as
# near to noon as each other.
SHOTS = [(27, "061000", 120), (27, "114000", 125), (27, "122500", 118), (27, "233000", 130),
         (28, "115956", 131), (28, "120004", 129), (28, "164500", 140),
         (29, "100500", 20), (29, "141500", 150), (1 + 30, "123000", 160)]
NIGHT = "forest_2024_06_27_233000_3.bmp"


@pytest.fixture(scope="module")
def camera(tmp_path_factory):
    """Pictures named by their local time, a ROI of two regions, and their table."""
    root = tmp_path_factory.mktemp("camera")
    rng = np.random.default_rng(17)
    for i, (day, when, green) in enumerate(SHOTS):
        colour = (green * 0.6, green, green * 0.45) if green > 50 else (10, green, 8)
        picture = np.clip(rng.normal(colour, 6, (18, 24, 3)), 0, 255).astype(np.uint8)
        month, day = (6, day) if day <= 30 else (7, day - 30)
        write_bmp(root / f"forest_2024_{month:02d}_{day:02d}_{when}_{i}.bmp", picture)
    table = chromvale.stats(root, indices=True, taken_from_name="%Y_%m_%d_%H%M%S")
    plots = [{"id": "left", "rect": [0, 0, 12, 18]}, {"id": "right", "rect": [12, 0, 24, 18]}]
    regions = chromvale.stats(root, indices=True, taken_from_name="%Y_%m_%d_%H%M%S",
                              regions=plots)
    return root, table, regions, plots


def cli_days(cli, table_path, *args):
    done = subprocess.run([cli, "days", str(table_path), *map(str, args)], capture_output=True,
                          text=True, check=False)
    return done


@pytest.mark.parametrize("window", [1, 3])
@pytest.mark.parametrize("located", [False, True])
def test_days_follow_the_rules(camera, window, located):
    _, table, regions, _ = camera
    kwargs = dict(site=SITE, utc_offset=OFFSET) if located else {}
    got = chromvale.days(table, window=window, **kwargs)
    expect_days(got, reference(table, window, SITE if located else None, OFFSET))
    counts = dict(zip(got["date"], got["image_count"]))
    if window == 1:
        assert counts["2024-06-29"] == 1  # the dark picture is left out by its brightness
        assert counts["2024-06-30"] == 0  # a day without pictures has its row
        # The night picture is left out by the sun alone.
        assert (counts["2024-06-27"] < 4) == located
        assert NIGHT not in set(got["midday_file"])
    else:
        # Days 178-180 and 181-183 of the leap year, each at its middle day.
        assert list(got["date"]) == ["2024-06-27", "2024-06-30"]
    by_region = chromvale.days(regions, window=window, **kwargs)
    assert list(dict.fromkeys(by_region["region"])) == ["left", "right"]
    expect_days(by_region, reference(regions, window, SITE if located else None, OFFSET))


def test_filters_and_a_least_count(camera):
    _, table, _, _ = camera
    options = dict(brightness=(150, 400), time_window=("11:00:00", "13:00:00"), min_images=2)
    got = chromvale.days(table, **options)
    expect_days(got, reference(table, 1, brightness=(150, 400),
                               time_window=("11:00:00", "13:00:00"), min_images=2))
    # The day with a single picture in the window keeps its count and nothing else.
    single = got[got["image_count"] == 1]
    assert len(single) > 0 and single["gcc_mean"].isna().all()
    # Two pictures four seconds from noon: the earlier is the midday one.
    assert got.loc[got["date"] == "2024-06-28", "midday_file"].iloc[0].endswith("115956_4.bmp")


@pytest.mark.parametrize("form", ["csv", "json"])
def test_the_cli_gives_the_modules_table(camera, cli, tmp_path, form):
    root, table, _, plots = camera
    flags = ["--json"] if form == "json" else []
    stats = subprocess.run([cli, "stats", "--indices", "--taken-from-name", "%Y_%m_%d_%H%M%S",
                            *flags, str(root)], capture_output=True, text=True, check=True)
    path = tmp_path / f"stats.{form}"
    path.write_text(stats.stdout)
    for window in (1, 3):
        done = cli_days(cli, path, "--window", window, "--site", f"{SITE[0]},{SITE[1]}",
                        "--utc-offset", OFFSET)
        assert done.returncode == 0, done.stderr
        expected = chromvale.days(table, window=window, site=SITE, utc_offset=OFFSET)
        types = {c: str(t) for c, t in expected.dtypes.items()}
        got = pd.read_csv(io.StringIO(done.stdout), keep_default_na=False, na_values=[""],
                          dtype=types)
        pd.testing.assert_frame_equal(got, expected)
    # From standard input too.
    piped = subprocess.run([cli, "days", "-"], input=stats.stdout, capture_output=True, text=True)
    assert piped.returncode == 0 and piped.stdout.startswith("date,year,doy,image_count,")


def test_times_with_their_own_offset_need_no_utc_offset(tmp_path):
    # Two pictures whose EXIF times carry +02:00; the site is near Zurich.
    for i, when in enumerate(["2024:06:21 12:00:00", "2024:06:21 23:00:00"]):
        exif = Image.Exif()
        exif[0x8769] = {0x9003: when, 0x9011: "+02:00"}
        Image.fromarray(np.full((6, 8, 3), (70, 130, 50), np.uint8)).save(
            tmp_path / f"p{i}.jpg", exif=exif)
    table = chromvale.stats(tmp_path, indices=True)
    assert table["taken"].str.endswith("+02:00").all()
    got = chromvale.days(table, site=(47.37, 8.54))
    assert got["image_count"].tolist() == [1]  # the one at night is left out
    assert got["max_solar_elev"].iloc[0] == pytest.approx(
        solar_elevation(47.37, 8.54, datetime(2024, 6, 21, 10, 0, 0)), abs=1e-5)
    assert 60 < got["max_solar_elev"].iloc[0] < 70


def test_bad_tables_and_options_are_refused_by_row_or_option(camera, cli, tmp_path):
    root, table, _, _ = camera
    plain = chromvale.stats(root)
    cases = [  # (what is wrong, the frame, options, the words of the message)
        ("no index columns", plain, {}, "r_mean"),
        ("no taken", table.drop(columns=["taken"]), {}, "taken"),
        ("an unreadable date", table.assign(taken=table["taken"].where(
            table.index != 2, "30/06/2024 12:00")), {}, "row 3"),
        ("a latitude off the earth", table, dict(site=(95, 0)), "site"),
        ("no offset for the sun", table, dict(site=SITE), "utc_offset"),
        ("a window of two days", table, dict(window=2), "window"),
        ("a time window back to front", table, dict(time_window=("13:00:00", "11:00:00")),
         "time_window"),
        ("no picture a period", table, dict(min_images=0), "min_images"),
    ]
    for what, frame, options, words in cases:
        with pytest.raises(ValueError, match=words):
            chromvale.days(frame, **options)
        # The CLI: exit status 2 and the same words, spelled as its options.
        path = tmp_path / "t.csv"
        frame.to_csv(path, index=False, float_format="%.6f")
        flags = {"site": lambda v: ["--site", f"{v[0]},{v[1]}"], "window": lambda v: ["--window", v],
                 "time_window": lambda v: ["--time-window", ",".join(v)],
                 "min_images": lambda v: ["--min-images", v]}
        args = [a for k, v in options.items() for a in flags[k](v)]
        done = cli_days(cli, path, *args)
        assert done.returncode == 2, (what, done.stdout)
        assert words.replace("_", "-") in done.stderr or words in done.stderr, (what, done.stderr)
        assert "Value 0 not in range" not in done.stderr


def test_a_folder_or_a_table_of_other_rows_is_refused_in_plain_words(camera, cli, tmp_path):
    root, table, _, _ = camera
    done = cli_days(cli, root)
    assert done.returncode == 2 and "a folder, not a table" in done.stderr, done.stderr
    # A spreadsheet's "CSV UTF-8" keeps its midday files; a table without file is refused.
    path = tmp_path / "t.csv"
    table.to_csv(path, index=False, float_format="%.6f", encoding="utf-8-sig")
    done = cli_days(cli, path)
    assert done.returncode == 0, done.stderr
    assert pd.read_csv(io.StringIO(done.stdout))["midday_file"].notna().any()
    table.drop(columns=["file"]).to_csv(path, index=False, float_format="%.6f")
    done = cli_days(cli, path)
    assert done.returncode == 2 and "no file column" in done.stderr, done.stderr


def test_over_time_draws_a_measure_and_a_days_tables_gcc_90_with_midday(camera, tmp_path):
    _, table, regions, _ = camera
    figure = chromvale.plot.over_time(regions, "gcc")
    lines = figure.axes[0].get_lines()
    assert [line.get_label() for line in lines] == ["left: gcc", "right: gcc"]
    assert len(lines[0].get_ydata()) == len(SHOTS)
    figure.savefig(tmp_path / "gcc.png")
    days = chromvale.days(table)
    figure = chromvale.plot.over_time(days)
    ax = figure.axes[0]
    labels = [line.get_label() for line in ax.get_lines()]
    assert labels == ["gcc_90", "midday_gcc"]
    kept = days.dropna(subset=["gcc_90"])
    np.testing.assert_allclose(ax.get_lines()[0].get_ydata(), kept["gcc_90"])
    np.testing.assert_allclose(ax.get_lines()[1].get_ydata(), kept["midday_gcc"])
    assert ax.get_ylabel() == "gcc_90"
    figure.savefig(tmp_path / "days.png")
    share = chromvale.plot.over_time(table, "canopeo_share")
    assert share.axes[0].get_ylim() == (0, 100)
    keep = os.environ.get("CHROMVALE_KEEP_PLOTS")
    if keep:
        for name in ("gcc.png", "days.png"):
            os.replace(tmp_path / name, os.path.join(keep, name))
