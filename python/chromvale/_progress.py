# SPDX-License-Identifier: MIT
"""A progress bar for long batches."""
from __future__ import annotations

import sys
from typing import Any


class Progress:
    """A progress bar on standard error when it is a terminal, or in a notebook's cell."""

    _WIDTH = 30

    def __init__(self, total: int) -> None:
        self.total = total
        self.handle: Any = None
        self.terminal = False
        shell = sys.modules.get("IPython")
        ipython = shell.get_ipython() if shell is not None else None
        if ipython is not None and getattr(ipython, "kernel", None) is not None:
            from IPython.display import display

            self.handle = display(self._text(0), display_id=True)
        else:
            self.terminal = sys.stderr.isatty()

    def _text(self, done: int) -> str:
        filled = self._WIDTH * done // self.total if self.total else self._WIDTH
        return f"[{'#' * filled}{'.' * (self._WIDTH - filled)}] {done}/{self.total}"

    def __call__(self, done: int, total: int) -> None:
        if self.handle is not None:
            self.handle.update(self._text(done))
        elif self.terminal:
            sys.stderr.write("\r" + self._text(done))
            sys.stderr.flush()

    def close(self) -> None:
        if self.terminal:
            sys.stderr.write("\n")
            sys.stderr.flush()
