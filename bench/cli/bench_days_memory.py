#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The memory of `chromvale-cli days` over a large stats table: its peak resident memory
as a multiple of the table's size (not its time). The table is a season of a phenology
camera's rows as `stats --indices --mask` writes them (a region column, every field
measure), made once in the folder given, of about SIZE megabytes.

    bench_days_memory.py CLI [OTHER_CLI] [--size MB] [--folder DIR]

With OTHER_CLI (another build's chromvale-cli), both are measured on the same table, one
after the other, and their ratio printed too.
"""
import argparse
import os
import subprocess
import sys
import tempfile



def stats_header(cli, folder):
    """The header and one measured row of a real `stats --indices --mask` table."""
    import numpy as np
    from PIL import Image

    picture = os.path.join(folder, "p.png")
    mask = os.path.join(folder, "mask.png")
    rng = np.random.default_rng(1)
    Image.fromarray(rng.integers(0, 256, (40, 60, 3), dtype=np.uint8)).save(picture)
    Image.fromarray(np.full((40, 60), 255, np.uint8)).save(mask)
    done = subprocess.run([cli, "stats", "--indices", "--mask", mask, picture],
                          capture_output=True, text=True, check=True)
    header, row = done.stdout.splitlines()[:2]
    return header, row


def make_table(path, header, row, megabytes):
    """Rows like the measured one, each of its own picture and time, up to the size."""
    names = header.split(",")
    cells = row.split(",")
    at_file, at_taken = names.index("file"), names.index("taken")
    target = megabytes << 20
    written = 0
    with open(path, "w") as out:
        out.write(header + "\n")
        i = 0
        while written < target:
            day, minute = divmod(i, 96)
            cells[at_file] = f"camera/harvard_{day:05d}_{minute:03d}.jpg"
            cells[at_taken] = (f"2024-{1 + day // 28 % 12:02d}-{1 + day % 28:02d}"
                               f"T{minute // 4:02d}:{minute % 4 * 15:02d}:00")
            line = ",".join(cells) + "\n"
            out.write(line)
            written += len(line)
            i += 1
    return i


def peak_megabytes(cli, table):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "days", table],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{cli} days {table} failed:\n{done.stderr}")
    return int(done.stderr.strip().splitlines()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("other", nargs="?")
    parser.add_argument("--size", type=int, default=200, help="the table's megabytes")
    parser.add_argument("--folder", default=None, help="where the table is made")
    args = parser.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="chromvale-days-")
    os.makedirs(folder, exist_ok=True)
    table = os.path.join(folder, f"stats-{args.size}M.csv")
    if not os.path.exists(table):
        header, row = stats_header(args.cli, folder)
        rows = make_table(table, header, row, args.size)
        print(f"made {table}: {rows} rows")
    size = os.path.getsize(table) / (1 << 20)
    results = []
    for cli in [args.cli] + ([args.other] if args.other else []):
        peak = peak_megabytes(cli, table)
        results.append(peak)
        print(f"{cli}: peak {peak:.0f} MB for a table of {size:.0f} MB: {peak / size:.2f} x")
    if len(results) == 2:
        print(f"the second's peak over the first's: {results[1] / results[0]:.2f}")


if __name__ == "__main__":
    main()
