# SPDX-License-Identifier: MIT
"""A picture's colour card, as ``chromvale-cli card --json`` gives it, as a data frame."""
from __future__ import annotations

import json
import os
from typing import Any, Dict, List

from . import _core
from ._checks import PathLike
from ._errors import CardNotFoundError

#: The corrections ``card`` fits, by the names ``chromvale-cli card --correction`` takes.
CORRECTIONS = ("3x3", "affine", "polynomial")

_NAN = float("nan")


def _levels(colour: Any) -> List[float]:
    return [_NAN] * 3 if colour is None else [float(v) for v in colour]


def _number(value: Any) -> float:
    return _NAN if value is None else float(value)


def card_json(path: PathLike, correction: str = "3x3") -> Dict[str, Any]:
    """The picture's card as ``chromvale-cli card --json``'s object."""
    if correction not in CORRECTIONS:
        raise ValueError(f"correction must be one of {', '.join(CORRECTIONS)}, not {correction!r}")
    found, text = _core.card(os.fspath(path), correction)
    if not found:
        raise CardNotFoundError(text)
    return json.loads(text)


def card(path: PathLike, *, correction: str = "3x3"):
    """The 24-patch colour checker in the picture at ``path``, one row per patch in the
    card's own order (index 1 dark skin ... 19 white ... 24 black), as a pandas
    ``DataFrame``.

    Columns: ``index``, ``name``, ``x`` and ``y`` (the patch's centre in the picture, (0, 0)
    being the top-left corner of the top-left pixel), ``visible``, the measured mean colour
    ``r``, ``g``, ``b``, the card's published colour ``ref_r`` ... and the corrected one
    ``corrected_r`` ... (8-bit levels), and the CIEDE2000 differences ``de00_before`` and
    ``de00_after`` (as scikit-image's ``deltaE_ciede2000`` computes them from sRGB). A
    hidden patch (under a leaf, say) has its place and reference but NaN for the rest.

    ``.attrs`` holds the fit: ``correction`` (``model``, ``terms`` and ``coefficients`` in
    linear light, as ``card --json`` writes it), ``de00_before_mean``,
    ``de00_before_max``, ``de00_after_mean``, ``de00_after_max``, ``hidden``,
    ``rotation``, ``corners``, ``file``, ``width`` and ``height``.

    ``correction`` is ``"3x3"`` (default), ``"affine"`` or ``"polynomial"``. A picture
    without a card raises ``CardNotFoundError`` with the reason; one that cannot be read,
    ``PictureError``.
    """
    import pandas as pd

    doc = card_json(path, correction)
    rows = []
    for p in doc["patches"]:
        measured = _levels(p["measured"])
        corrected = _levels(p["corrected"])
        rows.append({
            "index": p["index"], "name": p["name"], "x": p["x"], "y": p["y"],
            "visible": p["visible"],
            "r": measured[0], "g": measured[1], "b": measured[2],
            "ref_r": p["reference"][0], "ref_g": p["reference"][1], "ref_b": p["reference"][2],
            "corrected_r": corrected[0], "corrected_g": corrected[1], "corrected_b": corrected[2],
            "de00_before": _number(p["de00_before"]), "de00_after": _number(p["de00_after"]),
        })
    frame = pd.DataFrame(rows)
    for key in ("file", "width", "height", "rotation", "corners", "hidden", "de00_before_mean",
                "de00_before_max", "de00_after_mean", "de00_after_max", "correction"):
        frame.attrs[key] = doc[key]
    frame.attrs["outlines"] = [p["outline"] for p in doc["patches"]]
    return frame
