# SPDX-License-Identifier: MIT
"""The error a picture that cannot be read raises."""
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
