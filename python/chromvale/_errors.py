# SPDX-License-Identifier: MIT
"""The errors a picture that cannot be read, and regions that cannot be loaded, raise."""
from __future__ import annotations


class PictureError(ValueError):
    """A picture that could not be read.

    ``str(error)`` and ``english`` are the English text, ``japanese`` the window's own
    message, and ``kind`` a short name for what went wrong (``"open"``, ``"truncated"``,
    ``"not_a_picture"``, ``"unsupported"``, ``"too_large"``, ``"corrupt"``, ...).
    """

    def __init__(self, english: str, *, kind: str = "other", japanese: str = "") -> None:
        super().__init__(english)
        self.kind = kind
        self.english = english
        self.japanese = japanese


class RegionsError(ValueError):
    """Regions that could not be loaded: a regions file that is not one, a bad region (a
    ring that crosses itself, a grid of no rows, ...), or a mask that cannot be read.

    ``str(error)`` and ``english`` are the English text, ``japanese`` the Japanese one,
    and ``kind`` a short name as for ``PictureError``.
    """

    def __init__(self, english: str, *, kind: str = "other", japanese: str = "") -> None:
        super().__init__(english)
        self.kind = kind
        self.english = english
        self.japanese = japanese


class CardNotFoundError(ValueError):
    """A picture in which no colour card was found. ``str(error)`` is "no colour card
    found: " and the reason (too few squares of the card's pattern, squares that are not
    the card's colours, too many patches hidden)."""
