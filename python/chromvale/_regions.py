# SPDX-License-Identifier: MIT
"""Regions as the functions take them: a regions file of any kind (our own JSON, GeoJSON,
GeoPackage, shapefile), the JSON items of one, a GeoPandas ``GeoDataFrame``, or a
``Regions`` object loaded once and used many times."""
from __future__ import annotations

import functools
import json
import os
from typing import Any, Mapping, Optional, Sequence, Tuple, Union

from . import _core
from ._checks import PathLike

Regions = _core.Regions
RegionsLike = Union[PathLike, Sequence[Mapping[str, Any]], Mapping[str, Any], "_core.Regions", Any]

#: The property that carries a GeoDataFrame's index to the regions' ids.
_INDEX_FIELD = "chromvale_region_id"

# A description of regions that pickles, so that a Dask task can load them where it runs.
Recipe = Tuple[Any, ...]


def is_geodataframe(value: Any) -> bool:
    """Whether value is a GeoPandas GeoDataFrame, without importing GeoPandas for others."""
    module = type(value).__module__
    return module.startswith("geopandas") and hasattr(value, "geometry") and hasattr(value, "crs")


def _geojson(frame: Any, id_field: Optional[str]) -> Tuple[str, str, str]:
    """The GeoJSON text of a GeoDataFrame in its own coordinates, its CRS as WKT (empty for
    none) and the field naming the regions: ``id_field``, or the frame's index."""
    crs = frame.crs.to_wkt() if frame.crs is not None else ""
    if id_field is not None:
        return frame.to_json(drop_id=True), crs, id_field
    if _INDEX_FIELD in frame.columns:
        raise ValueError(f"the column {_INDEX_FIELD} is the regions' own; rename it")
    indexed = frame.copy()
    indexed[_INDEX_FIELD] = [str(i) for i in frame.index]
    return indexed.to_json(drop_id=True), crs, _INDEX_FIELD


def regions_recipe(regions: RegionsLike, *, id_field: Optional[str] = None,
                   make_valid: bool = False, pixel_coordinates: bool = False) -> Recipe:
    """What ``load_regions`` loads, as a value that pickles (a path, a text)."""
    options = (id_field or "", bool(make_valid), bool(pixel_coordinates))
    if isinstance(regions, _core.Regions):
        raise TypeError("a chromvale.Regions object cannot travel; give the file or the items")
    if isinstance(regions, (str, bytes, os.PathLike)):
        return ("file", os.path.abspath(os.fsdecode(regions))) + options
    if is_geodataframe(regions):
        text, crs, field = _geojson(regions, id_field)
        return ("geojson", text, crs, field) + options[1:]
    if id_field is not None or make_valid or pixel_coordinates:
        raise ValueError("id_field, make_valid and pixel_coordinates are for GeoJSON, GeoPackage, "
                         "shapefiles and GeoDataFrames, not for regions given as items")
    if isinstance(regions, Mapping):
        document: Any = regions
    elif isinstance(regions, Sequence):
        document = {"regions": list(regions)}
    else:
        raise TypeError("regions must be a regions file's path, its items as a list of dicts, "
                        "a GeoDataFrame, or chromvale.Regions, not " + type(regions).__name__)
    try:
        text = json.dumps(document, allow_nan=False)
    except (TypeError, ValueError) as e:
        raise TypeError(f"regions must be JSON values: {e}") from None
    return ("json", text, os.getcwd())


def load_recipe(recipe: Recipe) -> "_core.Regions":
    kind = recipe[0]
    if kind == "file":
        return _core.read_regions(recipe[1], *recipe[2:])
    if kind == "geojson":
        return _core.parse_geojson(*recipe[1:])
    return _core.parse_regions(recipe[1], recipe[2])


@functools.lru_cache(maxsize=8)
def load_recipe_cached(recipe: Recipe) -> "_core.Regions":
    """The regions of a recipe, loaded once in each process (a Dask worker's tasks share them)."""
    return load_recipe(recipe)


def load_regions(regions: RegionsLike, *, id_field: Optional[str] = None,
                 make_valid: bool = False, pixel_coordinates: bool = False) -> "_core.Regions":
    """Loads regions once, for ``stats``, ``class_counts`` and the plots to share.

    ``regions`` is the path of a regions file (``{"regions": [...]}``, or a GeoJSON,
    GeoPackage or shapefile, the content deciding), such a document as a dict, a list of
    its items (``{"rect": [x0, y0, x1, y1]}``, ``{"polygon": [ring, hole, ...]}``,
    ``{"grid": {...}}``, ``{"mask": path}``, ``{"labels": path}``, each with an optional
    ``"id"`` and ``"fields"``), or a GeoPandas ``GeoDataFrame`` of polygons (ids: its
    index; its other columns carried). Paths in items given here are relative to the
    current folder.

    For GeoJSON, GeoPackage, shapefiles and GeoDataFrames: ``id_field`` names the field
    that names each region (default: the feature id, or the frame's index);
    ``make_valid=True`` repairs invalid geometries instead of refusing them, with a
    ``made_valid`` column saying which; ``pixel_coordinates=True`` takes the coordinates
    as pixels. Otherwise they are map coordinates, placed on each GeoTIFF by its
    georeference. Raises ``chromvale.RegionsError`` for regions that cannot be loaded.
    """
    if isinstance(regions, _core.Regions):
        return regions
    return load_recipe(regions_recipe(regions, id_field=id_field, make_valid=make_valid,
                                  pixel_coordinates=pixel_coordinates))


def optional_regions(regions: Optional[RegionsLike]) -> Optional["_core.Regions"]:
    return None if regions is None else load_regions(regions)
