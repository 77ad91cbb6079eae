# SPDX-License-Identifier: MIT
"""What a batch measures and how: the one list of the options that ``chromvale.stats``,
``chromvale.dask.stats`` and ``chromvale.region_stats`` take by keyword, with their
defaults, their checks and the keywords the compiled module takes them as."""
from __future__ import annotations

import dataclasses
import decimal
from typing import Any, Dict, Mapping, Optional, Sequence, Union

from . import _core
from ._checks import limit, seconds, size
from ._regions import RegionsLike, optional_regions

CanopeoLike = Union[str, Sequence[Union[int, float, str]]]
BandsLike = Union[str, Sequence[str]]


@dataclasses.dataclass(frozen=True)
class StatsOptions:
    """The options of ``chromvale.stats``; each function that measures pictures passes them
    on by these names."""

    histogram: bool = False
    skip_transparent: bool = False
    max_pixels: Optional[int] = None
    jobs: Optional[int] = None
    decode_threads: Optional[int] = None
    regions: Optional[RegionsLike] = None
    picture_timeout: Optional[float] = None
    max_memory: Optional[Union[int, str]] = None
    indices: bool = False
    canopeo: Optional[CanopeoLike] = None
    taken_from_name: Optional[str] = None
    bands: Optional[BandsLike] = None

    @classmethod
    def of(cls, caller: str, given: Mapping[str, Any]) -> "StatsOptions":
        """The options given to caller by keyword; an unknown one is a TypeError that names
        the caller, as Python's own would."""
        known = {f.name for f in dataclasses.fields(cls)}
        unknown = sorted(set(given) - known)
        if unknown:
            raise TypeError(f"{caller}() got an unexpected keyword argument {unknown[0]!r}")
        return cls(**given)

    def given(self) -> Dict[str, Any]:
        """The options that differ from their defaults, by name: what to pass on."""
        return {f.name: getattr(self, f.name) for f in dataclasses.fields(self)
                if getattr(self, f.name) != f.default}

    def replace(self, **changes: Any) -> "StatsOptions":
        return dataclasses.replace(self, **changes)

    def for_core(self) -> Dict[str, Any]:
        """The keywords of ``_core.measure_inputs``, checked: bad values raise ValueError
        (or TypeError) naming the option."""
        return dict(
            histogram=bool(self.histogram),
            skip_transparent=bool(self.skip_transparent),
            max_pixels=limit(self.max_pixels, "max_pixels") or _core.DEFAULT_MAX_PIXELS,
            jobs=limit(self.jobs, "jobs"),
            decode_threads=limit(self.decode_threads, "decode_threads"),
            regions=optional_regions(self.regions),
            picture_timeout=seconds(self.picture_timeout, "picture_timeout"),
            max_memory=size(self.max_memory, "max_memory"),
            indices=bool(self.indices),
            canopeo=canopeo_text(self.canopeo, bool(self.indices)),
            taken_from_name="" if self.taken_from_name is None else str(self.taken_from_name),
            bands=bands_text(self.bands))


def _decimal_text(value: Union[int, float, str]) -> str:
    """A number as the decimal text it prints as: 0.95 as '0.95', 1e-05 as '0.00001'."""
    if isinstance(value, str):
        return value.strip()
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"canopeo takes numbers, not {value!r}")
    return format(decimal.Decimal(repr(value)), "f")


def bands_text(bands: Optional[BandsLike]) -> str:
    """Band names as the CLI's --bands reads them, "B,G,R,N,RE", or ""."""
    if bands is None:
        return ""
    if isinstance(bands, str):
        return bands
    names = [str(b) for b in bands]
    if any("," in n for n in names):
        raise ValueError("bands: a band name cannot hold a comma")
    return ",".join(names)


def canopeo_text(canopeo: Optional[CanopeoLike], indices: bool) -> str:
    """Canopeo's parameters as the CLI's option reads them, "P1,P2,P3", or ""."""
    if canopeo is None:
        return ""
    if not indices:
        raise ValueError("canopeo sets a rule of the field's measures: give indices=True too")
    if isinstance(canopeo, str):
        return canopeo
    return ",".join(_decimal_text(v) for v in canopeo)
