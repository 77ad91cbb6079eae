# SPDX-License-Identifier: MIT
"""The errors a picture that cannot be read, regions that cannot be loaded, and an index
formula that cannot be read raise."""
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


class IndexExpressionError(ValueError):
    """An index's text that could not be read: ``chromvale.index(..., "ndvi2=(N-R)/(N+R")``.

    ``str(error)`` names the text, the position and what was expected there;
    ``text`` is the text as given, ``position`` the character (from 1) where it went
    wrong, and ``problem`` what was expected and found there.
    """

    def __init__(self, message: str, *, text: str = "", position: int = 0,
                 problem: str = "") -> None:
        super().__init__(message)
        self.text = text
        self.position = position
        self.problem = problem


class CardNotFoundError(ValueError):
    """A picture in which no colour card was found. ``str(error)`` is "no colour card
    found: " and the reason (too few squares of the card's pattern, squares that are not
    the card's colours, too many patches hidden)."""
