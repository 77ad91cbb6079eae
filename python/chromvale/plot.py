# SPDX-License-Identifier: MIT
"""Pictures of the numbers: class shares as stacked bars, hue histograms on a colour wheel,
regions over a picture, a grid's shares or a GeoDataFrame's plots as a map, shares over
time, a season with its smoothed line, band, outliers and transition dates, and a
colour card's patches with their colours before and after correction.

Matplotlib is imported only when a plot is drawn. Each hue class is drawn in the fully
saturated colour at the middle of its hue band, white as light grey and pixels of no
class as dark grey, so a bar reads at a glance as the picture's colours.
"""
from __future__ import annotations

import colorsys
import os
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np

from chromvale import CLASSES, _core
from chromvale._arrays import _bgr, _picture
from chromvale._regions import RegionsLike, is_geodataframe, load_regions

__all__ = ["CLASS_COLOURS", "card", "hue_histogram", "over_time", "region_map", "regions",
           "season",
           "shares"]

_BAND_WIDTH = _core.BAND_WIDTH  # class k (1..10) is centred on hue _BAND_WIDTH * (k - 1)


def _hue_colour(degrees: float) -> Tuple[float, float, float]:
    return colorsys.hsv_to_rgb((degrees % 360) / 360, 1.0, 1.0)


#: The colour (r, g, b in 0..1) each class is drawn in, by the stats table's class names.
CLASS_COLOURS: Dict[str, Tuple[float, float, float]] = {
    name: _hue_colour(_BAND_WIDTH * k) for k, name in enumerate(CLASSES[:10])
}
CLASS_COLOURS["white"] = (0.85, 0.85, 0.85)
CLASS_COLOURS["none"] = (0.25, 0.25, 0.25)


def _pyplot():
    import matplotlib.pyplot as plt

    return plt


def shares(table: Any, *, ax: Optional[Any] = None, labels: str = "file"):
    """Draws each picture's class shares as one stacked horizontal bar (first row on top)
    and returns the figure.

    ``table`` is a data frame from ``chromvale.stats`` or ``chromvale.dask.stats(...)
    .compute()``; a failed picture gets an empty bar labelled with its error.
    """
    plt = _pyplot()
    names = list(CLASSES) + ["none"]
    rows = len(table)
    if ax is None:
        fig, ax = plt.subplots(figsize=(9, 1.2 + 0.35 * max(rows, 1)), layout="constrained")
    else:
        fig = ax.figure
    positions = np.arange(rows)
    left = np.zeros(rows)
    for name in names:
        values = table[f"{name}_share"].astype("float64").fillna(0.0).to_numpy()
        ax.barh(positions, values, left=left, color=CLASS_COLOURS[name], label=name,
                edgecolor="none", height=0.8)
        left += values
    ax.set_yticks(positions, _short_names(table[labels]))
    for position, error in zip(positions, table["error"].fillna("")):
        if error:
            ax.text(1, position, error, va="center", fontsize="small", color="0.3")
    ax.invert_yaxis()
    ax.set_xlim(0, 100)
    ax.set_xlabel("share of the picture's pixels (%)")
    ax.legend(ncols=6 if rows > 3 else 4, loc="lower center", bbox_to_anchor=(0.5, 1.0), frameon=False,
              fontsize="small")
    return fig


def _short_names(files: Any) -> list:
    """The files relative to the folder they all lie in, so that long paths leave room for
    the bars."""
    names = [str(f) for f in files]
    if len(names) < 2:
        return [os.path.basename(n) or n for n in names]
    try:
        common = os.path.commonpath(names)
    except ValueError:  # absolute and relative paths mixed
        return names
    if common in names:  # one file is the whole common path: a folder and a file in it
        common = os.path.dirname(common)
    return [os.path.relpath(n, common) if common else n for n in names]


def _histogram_values(hist: Any) -> np.ndarray:
    if hasattr(hist, "index") and "hue_0" in getattr(hist, "index", ()):
        hist = [hist[f"hue_{h}"] for h in range(360)]
    values = np.asarray(hist, dtype="float64")
    if values.shape != (360,):
        raise ValueError(f"expected the 360 bins of a hue histogram, got shape {values.shape}")
    return np.nan_to_num(values)


def hue_histogram(hist: Sequence[int], *, ax: Optional[Any] = None, title: Optional[str] = None):
    """Draws the 360 bins of a hue histogram around a colour wheel (0° red at the top,
    hues rising clockwise), each bin in its own hue, and returns the figure.

    ``hist`` is the array from ``chromvale.hue_histogram`` or one row of a stats table
    made with ``histogram=True``.
    """
    plt = _pyplot()
    values = _histogram_values(hist)
    if ax is None:
        fig = plt.figure(figsize=(6, 6), layout="constrained")
        ax = fig.add_subplot(projection="polar")
    else:
        fig = ax.figure
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    angles = np.deg2rad(np.arange(360) + 0.5)
    peak = values.max() if values.max() > 0 else 1.0
    ax.bar(angles, values / peak, width=np.deg2rad(1.0), bottom=0.25,
           color=[_hue_colour(h + 0.5) for h in range(360)], edgecolor="none")
    ring = np.linspace(0, 2 * np.pi, 361)
    ax.bar(ring[:-1], 0.08, width=2 * np.pi / 360, bottom=0.12,
           color=[_hue_colour(h) for h in range(360)], edgecolor="none")
    ax.set_ylim(0, 1.3)
    ax.set_yticks([])
    ax.set_xticks(np.deg2rad(np.arange(0, 360, 30)), [f"{d}°" for d in range(0, 360, 30)])
    if title:
        ax.set_title(title)
    return fig


def _share_column(table: Any, class_name: str) -> str:
    names = list(CLASSES) + ["none"]
    if class_name not in names:
        raise ValueError(f"unknown class {class_name!r}; one of: {' '.join(names)}")
    column = f"{class_name}_share"
    if column not in table.columns:
        raise ValueError(f"the table has no column {column}")
    return column


def regions(picture: Any, regions: RegionsLike, *, view: Optional[str] = None,
            max_side: int = 2048, order: str = "rgb", ax: Optional[Any] = None):
    """Draws the regions' outlines and ids over the picture, as ``chromvale-cli overlay``
    writes it, and returns the figure: to check that the regions sit where they should.

    ``picture`` is a file (streamed, so a gigapixel is fine) or an array; ``view`` draws
    over that view's rendering instead (``"all"``, ``"green"``, ...).
    """
    plt = _pyplot()
    loaded = load_regions(regions)
    if isinstance(picture, (str, bytes, os.PathLike)):
        image = _core.overlay_file(os.fsdecode(picture), loaded, view or "", int(max_side))
        title = os.path.basename(os.fsdecode(picture))
    else:
        image = _core.overlay_array(_picture(picture), _bgr(order), loaded, view or "",
                                    int(max_side))
        title = ""
    if ax is None:
        height, width = image.shape[:2]
        scale = 9 / max(width, height)
        fig, ax = plt.subplots(figsize=(max(width * scale, 3), max(height * scale, 3)),
                               layout="constrained")
    else:
        fig = ax.figure
    ax.imshow(image, interpolation="nearest")
    ax.set_axis_off()
    if title:
        ax.set_title(title + (f" ({view})" if view else ""), fontsize="small")
    return fig


def _grid_place(region: str) -> Optional[Tuple[int, int]]:
    parts = str(region).split("-")
    if len(parts) != 2 or not all(p.isdigit() for p in parts):
        return None
    row, col = int(parts[0]), int(parts[1])
    return (row, col) if row >= 1 and col >= 1 else None


def _one_picture(table: Any, file: Optional[str]) -> Tuple[Any, Optional[str]]:
    """The rows of the table's one picture, or of the picture named by file."""
    files = list(dict.fromkeys(table["file"]))
    if file is None:
        if len(files) > 1:
            raise ValueError(f"the table holds {len(files)} pictures; pick one with file=")
        file = files[0] if files else None
    return table[table["file"] == file], file


def _polygon_map(rows: Any, column: str, class_name: str, file: Optional[str],
                 ax: Optional[Any], cmap: str):
    """The plots drawn where they lie, in their own CRS, filled by the share."""
    plt = _pyplot()
    if ax is None:
        fig, ax = plt.subplots(figsize=(9, 7), layout="constrained")
    else:
        fig = ax.figure
    shares_ = rows[column].astype("float64")
    drawn = rows.assign(**{column: shares_})
    drawn.plot(column=column, ax=ax, cmap=cmap, vmin=0, vmax=100, edgecolor="0.2",
               linewidth=0.4, legend=True, legend_kwds={"label": f"{class_name} share (%)"},
               missing_kwds={"color": "0.85", "edgecolor": "0.5", "hatch": "//"})
    ax.ticklabel_format(useOffset=False, style="plain")
    if rows.crs is not None:
        ax.set_xlabel(rows.crs.name, fontsize="small")
    ax.set_title(os.path.basename(str(file)) if file else "", fontsize="small")
    return fig


def region_map(table: Any, class_name: str = "green", *, file: Optional[str] = None,
               ax: Optional[Any] = None, cmap: str = "viridis"):
    """Draws one class's share of each region as a map and returns the figure.

    With a GeoDataFrame (``chromvale.region_stats``), the plots are drawn as the polygons
    they are, in their own CRS, each filled by its share (a plot with no pixel on the
    picture hatched grey). With a stats table made with grid regions (``--grid``, or a
    ``grid`` item; regions of other ids are left out), as a heat map of the grid's rows and
    columns (row 1 at the top, as the grid's ids ``ROW-COL`` count them). ``file`` picks
    the picture when the table holds several.
    """
    plt = _pyplot()
    column = _share_column(table, class_name)
    if "region" not in table.columns:
        raise ValueError("the table has no regions: make it with regions=...")
    rows, file = _one_picture(table, file)
    if is_geodataframe(table):
        return _polygon_map(rows, column, class_name, file, ax, cmap)
    # The plots of a grid; other regions of the same table are left out of the map.
    places = [_grid_place(r) for r in rows["region"]]
    if not any(places):
        raise ValueError("region_map needs the ids of a grid, ROW-COL from 1-1")
    n_rows = max(p[0] for p in places if p)
    n_cols = max(p[1] for p in places if p)
    values = np.full((n_rows, n_cols), np.nan)
    for place, share in zip(places, rows[column].astype("float64")):
        if place:
            values[place[0] - 1, place[1] - 1] = share
    if ax is None:
        fig, ax = plt.subplots(figsize=(min(2 + 0.6 * n_cols, 14), min(1.5 + 0.5 * n_rows, 12)),
                               layout="constrained")
    else:
        fig = ax.figure
    shown = ax.imshow(values, cmap=cmap, vmin=0, vmax=100, interpolation="nearest",
                      extent=(0.5, n_cols + 0.5, n_rows + 0.5, 0.5))
    fig.colorbar(shown, ax=ax, label=f"{class_name} share (%)")
    if n_rows * n_cols <= 400:
        for (r, c), share in np.ndenumerate(values):
            if not np.isnan(share):
                ax.text(c + 1, r + 1, f"{share:.0f}", ha="center", va="center", fontsize="small",
                        color="white" if share < 50 else "black")
    step = max(1, n_cols // 20), max(1, n_rows // 20)
    ax.set_xticks(range(1, n_cols + 1, step[0]))
    ax.set_yticks(range(1, n_rows + 1, step[1]))
    ax.set_xlabel("column")
    ax.set_ylabel("row")
    ax.set_title(os.path.basename(str(file)) if file else "", fontsize="small")
    return fig


def _measure_column(table: Any, measure: str) -> str:
    """The column a measure names: a class's share by the class's name, else the column
    itself (gcc, exg_share, canopeo_share, a days table's gcc_90, ...)."""
    column = f"{measure}_share" if measure in list(CLASSES) + ["none"] else measure
    if column not in table.columns:
        raise ValueError(f"the table has no column {column}; a class name or a column of the "
                         "table (gcc, rcc, exg_share, canopeo_share, ...)")
    return column


def _measure_label(column: str) -> str:
    if column.endswith("_share"):
        return column[: -len("_share")].replace("_", " ") + " share (%)"
    return column


def over_time(table: Any, measure: Optional[str] = None, *, by: Optional[str] = "region",
              midday: Optional[bool] = None, ax: Optional[Any] = None):
    """Draws a measure against time, one line for each value of ``by`` (each region, by
    default; ``None`` for one line), and returns the figure.

    ``table`` is a stats table (times from its ``taken`` column; rows without a time and
    failed pictures are left out) or a ``chromvale.days`` table (its ``date``). ``measure``
    is a class name (its share: ``"green"``, the default for a stats table) or any column:
    ``"gcc"``, ``"exg_share"``, ``"canopeo_share"`` (with ``indices=True``), or a days
    table's ``"gcc_90"`` (its default). For a days table's gcc or rcc columns the midday
    picture's value is drawn too, as points (``midday=False`` leaves them out).
    """
    import pandas as pd

    plt = _pyplot()
    is_days = "date" in table.columns and "taken" not in table.columns
    column = _measure_column(table, measure or ("gcc_90" if is_days else "green"))
    if is_days:
        times = pd.to_datetime(table["date"], errors="coerce")
    else:
        taken = table["taken"].replace("", None)
        with_offset = taken.dropna().str.contains(r"[+-]\d\d:\d\d$", regex=True).any()
        times = pd.to_datetime(taken, errors="coerce", utc=bool(with_offset))
    values = table[column].astype("float64")
    keep = times.notna() & values.notna()
    if not keep.any():
        raise ValueError(f"no row has both a time ({'date' if is_days else 'taken'}) and a "
                         f"value of {column}")
    grouped = by if by is not None and by in table.columns else None
    frame = pd.DataFrame({"time": times[keep], "value": values[keep]})
    frame["group"] = table.loc[keep, grouped].astype(str) if grouped else ""
    midday_column = f"midday_{column.split('_')[0]}" if is_days else ""
    if midday is not False and midday_column in table.columns:
        frame["midday"] = table.loc[keep, midday_column].astype("float64")
    if ax is None:
        fig, ax = plt.subplots(figsize=(9, 4.5), layout="constrained")
    else:
        fig = ax.figure
    groups = list(dict.fromkeys(frame["group"]))
    for group in groups:
        part = frame[frame["group"] == group].sort_values("time")
        prefix = f"{group}: " if grouped and len(groups) > 1 else ""
        line, = ax.plot(part["time"], part["value"], marker="o", markersize=3, linewidth=1,
                        label=(prefix + column) if grouped or "midday" in frame else None)
        if "midday" in part:
            ax.plot(part["time"], part["midday"], linestyle="none", marker="x", markersize=4,
                    color=line.get_color(), label=prefix + midday_column)
    if column.endswith("_share"):
        ax.set_ylim(0, 100)
    ax.set_ylabel(_measure_label(column))
    ax.set_xlabel("date" if is_days else "taken")
    if len(ax.get_legend_handles_labels()[0]) > 1 and len(groups) <= 20:
        ax.legend(title=grouped if len(groups) > 1 else None, fontsize="small",
                  ncols=2 if len(groups) > 10 else 1)
    import matplotlib.dates as mdates

    locator = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    return fig


def _one_region(table: Any, region: Optional[str]) -> Any:
    """The rows of the table's one region, or of the region named."""
    if "region" not in table.columns:
        if region is not None:
            raise ValueError("the table has no regions; leave region= out")
        return table
    names = list(dict.fromkeys(table["region"].astype(str)))
    if region is None:
        if len(names) > 1:
            raise ValueError(f"the table holds {len(names)} regions ({', '.join(names[:5])}"
                             f"{', ...' if len(names) > 5 else ''}); pick one with region=")
        return table
    if str(region) not in names:
        raise ValueError(f"no region {region!r} in the table; it has {', '.join(names[:5])}")
    return table[table["region"].astype(str) == str(region)]


def season(days: Any, transitions: Any = None, *, measure: str = "gcc_90",
           region: Optional[str] = None, ax: Optional[Any] = None):
    """Draws a season and returns the figure: the measure's values as points, the
    outliers crossed out, the smoothed line with its 95 % band, and with ``transitions``
    each season's 10, 25 and 50 % dates on the line, the intervals as bars.

    ``days`` is a table from ``chromvale.season`` (or a days table or its path, whose
    season is made first); ``measure`` is one of gcc_mean, gcc_50, gcc_75, gcc_90 and the
    same for rcc; ``transitions`` is a table from ``chromvale.transitions`` (its rows for
    the measure and region are drawn) or ``True`` to make it from ``days``. A table of
    several regions needs ``region=``.
    """
    import pandas as pd
    import matplotlib.dates as mdates

    from chromvale import _season

    plt = _pyplot()
    smooth_column = f"smooth_{measure}"
    if isinstance(days, (str, bytes, os.PathLike)) or smooth_column not in days.columns:
        if not isinstance(days, (str, bytes, os.PathLike)) and measure not in days.columns:
            raise ValueError(f"the table has no column {measure}")
        if transitions is True:
            transitions = _season.transitions(days)
        days = _season.season(days)
    elif transitions is True:
        transitions = _season.transitions(days)
    if smooth_column not in days.columns:
        raise ValueError(f"no smoothed series of {measure}: one of gcc_mean, gcc_50, gcc_75, "
                         "gcc_90, rcc_mean, rcc_50, rcc_75, rcc_90")
    rows = _one_region(days, region)
    if region is None and "region" in rows.columns and len(rows):
        region = str(rows["region"].iloc[0])
    times = pd.to_datetime(rows["date"], errors="coerce")
    values = rows[measure].astype("float64")
    smooth = rows[smooth_column].astype("float64")
    band = rows[f"smooth_ci_{measure}"].astype("float64")
    flag_column = f"outlierflag_gcc_{measure.split('_', 1)[1]}"
    outlier = (rows[flag_column].fillna(0).astype("int64") == 1) if flag_column in rows else \
        pd.Series(False, index=rows.index)
    if ax is None:
        fig, ax = plt.subplots(figsize=(10, 4.5), layout="constrained")
    else:
        fig = ax.figure
    colour = "tab:green" if measure.startswith("gcc") else "tab:red"
    ax.fill_between(times, smooth - band, smooth + band, color=colour, alpha=0.2, linewidth=0,
                    label="95 % band")
    ax.plot(times, smooth, color=colour, linewidth=1.5, label=smooth_column)
    kept = values.notna() & ~outlier
    ax.plot(times[kept], values[kept], linestyle="none", marker="o", markersize=2.5,
            color="0.35", label=measure)
    if outlier.any():
        ax.plot(times[outlier], values[outlier], linestyle="none", marker="x", markersize=5,
                color="tab:red", label="outlier")
    if transitions is not None and len(transitions):
        chosen = transitions[transitions["gcc_value"] == measure]
        if "region" in days.columns and region is not None:
            chosen = chosen[chosen["roi_id"].astype(str) == str(region)]
        for direction, marker, tint in (("rising", "^", "tab:blue"), ("falling", "v", "tab:brown")):
            first = True
            for _, row in chosen[chosen["direction"] == direction].iterrows():
                for level in ("10", "25", "50"):
                    when, low, high = (mdates.date2num(pd.Timestamp(row[f"transition_{level}{part}"]))
                                       for part in ("", "_lower_ci", "_upper_ci"))
                    # A falling date's lower bound is the later one, as in the network's files.
                    earlier, later = min(low, high), max(low, high)
                    ax.errorbar([when], [row[f"threshold_{level}"]],
                                xerr=[[when - earlier], [later - when]], fmt=marker,
                                color=tint, markersize=5, capsize=2, linewidth=1,
                                label=f"{direction}: 10, 25, 50 %" if first else None)
                    first = False
    ax.set_ylabel(measure)
    ax.set_xlabel("date")
    if region is not None:
        ax.set_title(str(region), fontsize="small")
    ax.legend(fontsize="small", ncols=3, loc="upper left")
    locator = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    return fig


def card(path: Any, *, correction: str = "3x3"):
    """Draws the picture at ``path`` with each patch of its colour card outlined and
    numbered (1 dark skin ... 24 black; a hidden patch dashed), and beside it the card's
    24 patches as it is laid out, each split into the colour measured (left, before) and
    the colour corrected (right, after) over a strip of the card's own colour, with the
    CIEDE2000 differences. Returns the figure.

    ``correction`` is as for ``chromvale.card``; a picture without a card raises
    ``chromvale.CardNotFoundError``.
    """
    from chromvale import read
    from chromvale._card import card as card_frame

    plt = _pyplot()
    from matplotlib.patches import Polygon, Rectangle

    patches = card_frame(path, correction=correction)
    picture = read(path)
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.2), layout="constrained",
                                      gridspec_kw={"width_ratios": [1.3, 1]})
    left.imshow(picture, extent=(0, picture.shape[1], picture.shape[0], 0))
    pitch = max(abs(patches.x[1] - patches.x[0]), abs(patches.y[1] - patches.y[0]), 1.0)
    for outline, row in zip(patches.attrs["outlines"], patches.itertuples()):
        left.add_patch(Polygon(outline, closed=True, fill=False, linewidth=1.2,
                               edgecolor="white" if row.visible else "red",
                               linestyle="-" if row.visible else "--"))
        left.text(row.x, row.y, str(row.index), ha="center", va="center",
                  fontsize=max(6.0, min(11.0, pitch / 8)), color="black",
                  bbox={"boxstyle": "round,pad=0.15", "facecolor": "white", "alpha": 0.7,
                        "linewidth": 0})
    left.set_axis_off()
    left.set_title(os.path.basename(str(path)))
    for row in patches.itertuples():
        col, line = (row.index - 1) % 6, (row.index - 1) // 6
        x, y = col, 3 - line
        reference = (row.ref_r / 255, row.ref_g / 255, row.ref_b / 255)
        right.add_patch(Rectangle((x + 0.05, y + 0.05), 0.9, 0.25, color=reference))
        if row.visible:
            right.add_patch(Rectangle((x + 0.05, y + 0.3), 0.45, 0.65,
                                      color=(row.r / 255, row.g / 255, row.b / 255)))
            right.add_patch(Rectangle((x + 0.5, y + 0.3), 0.45, 0.65,
                                      color=(row.corrected_r / 255, row.corrected_g / 255,
                                             row.corrected_b / 255)))
            label = f"{row.index}\n{row.de00_before:.1f} → {row.de00_after:.1f}"
        else:
            right.add_patch(Rectangle((x + 0.05, y + 0.3), 0.9, 0.65, fill=False, hatch="//",
                                      edgecolor="0.5"))
            label = f"{row.index}\nhidden"
        right.text(x + 0.5, y + 0.62, label, ha="center", va="center", fontsize="x-small",
                   bbox={"boxstyle": "round,pad=0.1", "facecolor": "white", "alpha": 0.75,
                         "linewidth": 0})
    right.set_xlim(0, 6)
    right.set_ylim(0, 4)
    right.set_aspect("equal")
    right.set_axis_off()
    attrs = patches.attrs
    right.set_title(f"before (left) and after (right) {attrs['correction']['model']}, over the "
                    f"card's colour\nΔE00 mean {attrs['de00_before_mean']:.2f} → "
                    f"{attrs['de00_after_mean']:.2f}, largest {attrs['de00_before_max']:.2f} → "
                    f"{attrs['de00_after_max']:.2f}")
    return fig
