# SPDX-License-Identifier: MIT
"""Vegetation indices over NumPy arrays: the catalogue, and an index or a formula of your
own evaluated band by band, with the values NumPy's float64 gives for the same formula."""
from __future__ import annotations

from typing import Any, Dict, Mapping, NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _core


class CatalogueIndex(NamedTuple):
    """One index of the catalogue: its name, what it is, its formula in the expression
    language, the bands the formula reads, the published reference that defines it, and a
    note on the variant taken where the literature has several (or ``""``)."""

    name: str
    title: str
    formula: str
    bands: Tuple[str, ...]
    reference: str
    note: str


#: The catalogue by name, in the order ``chromvale-cli explain`` lists it.
CATALOGUE: Dict[str, CatalogueIndex] = {
    name: CatalogueIndex(name, title, formula, tuple(bands), reference, note)
    for name, title, formula, bands, reference, note in _core.index_catalogue()
}


# The sample types the compiled module reads as they are, widening them to float64 a span
# at a time; any other (bool, 64-bit integers, float16, ...) is converted first.
_NATIVE = {np.dtype(t) for t in (np.uint8, np.uint16, np.uint32, np.int8, np.int16, np.int32,
                                 np.float32, np.float64)}


def index(bands: Mapping[str, Any], index: str) -> npt.NDArray[np.float64]:
    """The values of an index over arrays given per band.

    ``bands`` maps band symbols (``"B"``, ``"G"``, ``"R"``, ``"RE"``, ``"N"`` or any other
    name, matched whatever its case) to arrays of one shape, of any numeric type: they are
    taken as float64, as ``arr.astype(np.float64)`` gives them. ``index`` is the name of
    an index of ``CATALOGUE`` (``"NDVI"``) or a formula of your own, ``"NAME=EXPR"``, in
    the language ``chromvale-cli explain`` describes: numbers, band symbols, the
    catalogue's names, ``+ - * /``, ``^`` (or ``**``) for powers, comparisons giving 1 or
    0, parentheses, ``abs sqrt log exp min max``.

    The result is a float64 array of the bands' shape, the same formula's values in NumPy
    to the bit: ``index({"N": n, "R": r}, "NDVI")`` equals ``(n - r) / (n + r)``, NaN
    where that is 0 / 0. A pixel where a band the formula reads is NaN (a missing sample)
    is NaN whatever the formula, comparisons included. Bands the formula does not read
    are ignored. A bad formula raises ``IndexExpressionError`` naming the position and
    what was expected there; a band the formula needs and ``bands`` lacks raises
    ``ValueError`` naming it and the bands given. The GIL is released while it runs.
    """
    if not isinstance(index, str):
        raise TypeError(f"index must be a str, not {type(index).__name__}")
    given = [str(name) for name in bands]
    needed = {b.lower() for b in _core.index_formula(index)[2]}
    shape: Optional[Tuple[int, ...]] = None
    flat: Dict[str, npt.NDArray[Any]] = {}
    for name, values in bands.items():
        if str(name).lower() not in needed:
            continue
        array = np.asarray(values)
        if array.dtype != np.bool_ and (not np.issubdtype(array.dtype, np.number)
                                        or np.iscomplexobj(array)):
            raise TypeError(f"band {name}: an array of real numbers, not of {array.dtype}")
        if shape is not None and array.shape != shape:
            raise ValueError(f"the bands' arrays differ in shape: {name} is {array.shape}, "
                             f"not {shape}")
        shape = array.shape
        if array.dtype not in _NATIVE:
            array = array.astype(np.float64)
        flat[str(name)] = np.ascontiguousarray(array).reshape(-1)
    if shape is None:
        # A formula of numbers only: a value for each element of the arrays given.
        first = [np.shape(values) for values in bands.values()]
        shape = first[0] if first else (0,)
    return _core.evaluate_index(flat, index, given, int(np.prod(shape))).reshape(shape)
