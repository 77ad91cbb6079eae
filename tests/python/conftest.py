# SPDX-License-Identifier: MIT
"""Shared fixtures: pictures written as BMP files, the batch tool and its CSV."""
import importlib
import io
import os
import struct
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import chromvale

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "common"))
import needs  # noqa: E402


def require_module(name: str, package: str):
    """The module; when it is missing, the test fails under CI and is skipped elsewhere,
    naming the Debian package either way."""
    try:
        return importlib.import_module(name)
    except ImportError:
        text = needs.missing_text(f"the Python module {name}", package)
        if needs.in_ci():
            pytest.fail(text, pytrace=False)
        pytest.skip(text, allow_module_level=True)


def bmp_bytes(rgb: np.ndarray) -> bytes:
    """A bottom-up 24-bit BMP of an (H, W, 3) RGB array."""
    height, width, _ = rgb.shape
    row_bytes = (width * 3 + 3) & ~3
    rows = np.zeros((height, row_bytes), np.uint8)
    rows[:, : width * 3] = rgb[::-1, :, ::-1].reshape(height, width * 3)
    data = rows.tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def write_bmp(path, rgb: np.ndarray) -> None:
    with open(path, "wb") as f:
        f.write(bmp_bytes(rgb))


def random_picture(rng, height, width) -> np.ndarray:
    """Smooth colours with noise, so that every class and the no-class pixels occur."""
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                     (x + 2 * y) * 7 % 256], axis=-1)
    return np.clip(base + rng.integers(-40, 41, base.shape), 0, 255).astype(np.uint8)


def make_folder(root, pictures: int, seed: int = 7) -> None:
    """pictures measured ones of assorted sizes in root and root/sub, a PNG with
    transparent pixels, a JPEG, a file named .BMP, and broken files: a text file named
    .bmp, a truncated BMP and an empty file."""
    rng = np.random.default_rng(seed)
    os.makedirs(os.path.join(root, "sub"), exist_ok=True)
    for i in range(pictures):
        folder = root if i % 3 else os.path.join(root, "sub")
        size = (int(rng.integers(1, 40)), int(rng.integers(1, 60)))
        write_bmp(os.path.join(folder, f"p{i:03d}.bmp"), random_picture(rng, *size))
    with open(os.path.join(root, "text.bmp"), "w") as f:
        f.write("not a picture, but named like one\n")
    whole = bmp_bytes(random_picture(rng, 20, 20))
    with open(os.path.join(root, "sub", "cut.bmp"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    open(os.path.join(root, "empty.bmp"), "wb").close()
    write_bmp(os.path.join(root, "UPPER.BMP"), random_picture(rng, 3, 5))
    rgba = np.dstack([random_picture(rng, 9, 11), rng.choice([0, 128, 255], (9, 11))])
    Image.fromarray(rgba.astype(np.uint8), "RGBA").save(os.path.join(root, "alpha.png"))
    Image.fromarray(random_picture(rng, 16, 24)).save(os.path.join(root, "sub", "photo.jpg"))


@pytest.fixture(scope="session")
def cli() -> str:
    path = os.environ.get("CHROMVALE_CLI")
    if not path:
        pytest.fail("CHROMVALE_CLI names the chromvale-cli to compare with (CTest sets it)")
    return path


def cli_frame(cli: str, *args: str) -> pd.DataFrame:
    """The CSV of `chromvale-cli stats ARGS` as pandas reads it, with the module's column
    types: an empty cell is missing, and no other text is ("NA" is a name)."""
    done = subprocess.run([cli, "stats", *args], capture_output=True, check=False)
    assert done.returncode in (0, 1), done.stderr.decode()
    text = done.stdout.decode("utf-8")
    columns = text.split("\n", 1)[0].split(",")
    return pd.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""],
                       dtype=chromvale._dtypes(columns))
