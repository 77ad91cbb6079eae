# SPDX-License-Identifier: MIT
"""Shares joined onto a GeoDataFrame's plots: the table of ``stats`` with regions, as the
same GeoDataFrame with the share columns beside its own, in its own CRS."""
from __future__ import annotations

from typing import Any, List, Optional, Sequence

from . import _core
from ._options import StatsOptions
from ._regions import is_geodataframe, load_regions
from ._stats import measure
from ._table import frame as table_frame, roles


def join_table(frame: Any, table: Any, carried: Sequence[str]) -> Any:
    """The frame's rows (one for each of the table's rows, by region, in the table's order)
    with the table's columns other than the carried fields joined. A frame's own column
    named like a joined column is renamed by the table's own rule, as the features that
    chromvale-cli writes back name theirs."""
    import geopandas

    joined_columns = [c for c in table.columns if c not in carried]
    rename = {}
    taken = list(joined_columns)
    for own in frame.columns:
        if own != frame.geometry.name:
            free = _core.free_field_name(own, taken)
            taken.append(free)
            if free != own:
                rename[own] = free
    per_picture = len(frame)
    places: List[int] = [k % per_picture for k in range(len(table))] if per_picture else []
    base = frame.iloc[places].rename(columns=rename)
    measured = table[joined_columns].set_axis(base.index, axis=0)
    out = base.join(measured)
    return geopandas.GeoDataFrame(out, geometry=frame.geometry.name, crs=frame.crs)


def region_stats(picture: Any, regions: Any, *, id_field: Optional[str] = None,
                 make_valid: bool = False, pixel_coordinates: bool = False,
                 **options: Any) -> Any:
    """Measures the plots of a GeoDataFrame on a picture (a GeoTIFF, whose georeference
    places them, or any picture with ``pixel_coordinates=True``) and gives the
    GeoDataFrame back, in its own CRS and index, with the columns of ``chromvale.stats``
    joined: ``file``, ``region``, ``pixels``, ``area``, the counts, percentages and shares,
    and ``error``. Given several pictures, each plot comes once for each picture, the
    pictures in their order. The options are those of ``load_regions`` and ``stats``
    (``bands`` names a many-band picture's bands, as ``stats(bands=)``).
    """
    given = StatsOptions.of("region_stats", options)
    if not is_geodataframe(regions):
        raise TypeError("region_stats takes the regions as a geopandas.GeoDataFrame, not "
                        + type(regions).__name__)
    loaded = load_regions(regions, id_field=id_field, make_valid=make_valid,
                          pixel_coordinates=pixel_coordinates)
    table = measure(picture, given.replace(regions=loaded))
    # The carried fields are the frame's own columns; made_valid (role "repair") is joined.
    carried = [name for name, role in roles(table).items() if role == "field"]
    return join_table(regions, table_frame(table), carried)
