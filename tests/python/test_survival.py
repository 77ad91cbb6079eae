# SPDX-License-Identifier: MIT
"""A batch that survives: a decoder that crashes or hangs on one picture costs that row,
under chromvale-cli, chromvale.stats and Dask; a run killed at any moment, or stopped by
Ctrl-C or SIGTERM, leaves only whole rows and finishes with --resume byte for byte as an
uninterrupted run; a resume onto another run's file is refused and leaves it untouched.

The faults are real: a small library preloaded into every process the test starts
(tests/common/poison_open.cpp) crashes, aborts, exits or sleeps when one named file is
opened. It is preloaded into the runner too, which must never open a picture's file.
"""
import csv
import io
import json
import os
import signal
import subprocess
import time

import numpy as np
import pandas as pd
import pytest

import chromvale
import chromvale.dask
from conftest import random_picture, write_bmp

PICTURES = 41
POISON = os.environ.get("CHROMVALE_POISON", "")


def poison_env(name, action):
    return dict(os.environ, LD_PRELOAD=POISON, CHROMVALE_POISON_NAME=name,
                CHROMVALE_POISON_ACTION=action)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    assert os.path.exists(POISON), "CHROMVALE_POISON names the preload library (CTest sets it)"
    root = tmp_path_factory.mktemp("survival") / "pictures"
    root.mkdir()
    rng = np.random.default_rng(27)
    for i in range(PICTURES):
        write_bmp(root / f"p{i:02d}.bmp", random_picture(rng, 20 + i % 5, 30 + i % 7))
    return root


def run(cli, *args, env=None, timeout=120):
    return subprocess.run([cli, *map(str, args)], capture_output=True, env=env, timeout=timeout)


def rows_of(text):
    return list(csv.DictReader(io.StringIO(text.decode(), newline="")))


@pytest.mark.parametrize("action,words", [
    ("segv", "the decoder crashed (SIGSEGV)"),
    ("abort", "the decoder crashed (SIGABRT)"),
    ("exit", "the process reading the picture ended (exit status 3)"),
])
@pytest.mark.parametrize("jobs", [1, 3])
def test_a_crashing_decoder_costs_its_row_and_the_batch_goes_on(cli, folder, action, words, jobs):
    clean = rows_of(run(cli, "stats", "--jobs", jobs, folder).stdout)
    done = run(cli, "stats", "--jobs", jobs, folder, env=poison_env("p17.bmp", action))
    assert done.returncode == 1, done.stderr
    got = rows_of(done.stdout)
    assert [r["file"] for r in got] == [r["file"] for r in clean]
    assert got[17]["error"] == words and got[17]["error_kind"] == "crashed"
    assert got[17]["pixels"] == ""
    assert got[:17] + got[18:] == clean[:17] + clean[18:]
    assert "1 picture crashed its decoder" in done.stderr.decode()


def test_a_hanging_decoder_is_ended_by_the_picture_timeout(cli, folder):
    clean = rows_of(run(cli, "stats", folder).stdout)
    done = run(cli, "stats", "--picture-timeout", "1", folder, env=poison_env("p05.bmp", "sleep"))
    assert done.returncode == 1, done.stderr
    got = rows_of(done.stdout)
    assert got[5]["error_kind"] == "timeout"
    assert got[5]["error"] == "not finished within 1 s, so it was ended"
    assert got[:5] + got[6:] == clean[:5] + clean[6:]
    assert "1 picture timed out" in done.stderr.decode()


# Run in an interpreter of its own, started with the fault in its environment, as the
# module's worker processes take theirs from the interpreter that first measures.
PYTHON_UNDER_FAULT = """
import sys
import pandas as pd
import chromvale, chromvale.dask
folder, clean_csv = sys.argv[1], sys.argv[2]
clean = pd.read_pickle(clean_csv)
got = chromvale.stats(folder, jobs=2)
assert got.loc[30, "error_kind"] == "crashed", got.loc[30]
assert got.loc[30, "error"] == "the decoder crashed (SIGSEGV)"
keep = got.index != 30
pd.testing.assert_frame_equal(got[keep], clean[keep])
frame = chromvale.dask.stats(folder, partition_size=8).compute(scheduler="threads")
assert list(frame["error_kind"]).count("crashed") == 1
pd.testing.assert_frame_equal(frame.reset_index(drop=True)[keep], clean[keep])
print("survived")
"""


WINDOWS_UNDER_FAULT = """
import os, sys
import chromvale, chromvale.dask
picture, armed = sys.argv[1], sys.argv[2]
regions = [{"grid": {"corners": [[0, 0], [128, 0], [128, 96], [0, 96]], "rows": 2, "cols": 2}}]
frame = chromvale.dask.region_stats(picture, regions, window=64)  # reads the layout
open(armed, "w").close()  # from now on, every read of the picture crashes its reader
table = frame.compute(scheduler="threads")
assert len(table) == 4, table
assert set(table["error_kind"]) == {"crashed"}, table["error_kind"]
assert table["error"].iloc[0] == "the decoder crashed (SIGSEGV)"
assert list(table["region"]) == ["1-1", "1-2", "2-1", "2-2"]
print("survived")
"""


def test_dask_windows_of_a_picture_whose_reader_crashes_are_rows(tmp_path):
    picture = tmp_path / "ortho.tif"
    rgb = random_picture(np.random.default_rng(3), 96, 128)
    from PIL import Image
    Image.fromarray(rgb).save(tmp_path / "ortho.png")
    subprocess.run(["vips", "copy", tmp_path / "ortho.png",
                    f"{picture}[tile,tile-width=32,tile-height=32]"], check=True)
    armed = tmp_path / "armed"
    env = dict(poison_env("ortho.tif", "segv"), CHROMVALE_POISON_WHEN=str(armed))
    done = subprocess.run(["/usr/bin/python3", "-c", WINDOWS_UNDER_FAULT, picture, armed],
                          capture_output=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().strip() == "survived"


def test_python_and_dask_keep_the_interpreter_and_give_the_row(folder, tmp_path):
    clean = tmp_path / "clean.pickle"
    chromvale.stats(folder).to_pickle(clean)
    for action in ["segv", "sleep"]:
        script = PYTHON_UNDER_FAULT if action == "segv" else (
            "import sys, chromvale\n"
            "timed = chromvale.stats(sys.argv[1], picture_timeout=0.5)\n"
            "assert timed.loc[30, 'error_kind'] == 'timeout'\n"
            "print('survived')\n")
        done = subprocess.run(["/usr/bin/python3", "-c", script, folder, clean],
                              capture_output=True, env=poison_env("p30.bmp", action), timeout=300)
        assert done.returncode == 0, done.stderr.decode()
        assert done.stdout.decode().strip() == "survived"


def wait_for_rows(path, rows, limit=60):
    """Waits until the file holds at least this many lines."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path) and open(path, "rb").read().count(b"\n") >= rows:
            return
        time.sleep(0.05)
    raise AssertionError(f"{path} never held {rows} lines")


OUTPUTS = [("csv", []), ("jsonl", []), ("csv", ["--grid", "2x2"]), ("json", ["--grid", "3x1"])]


@pytest.mark.parametrize("suffix,regions", OUTPUTS)
def test_killed_at_any_moment_it_resumes_to_the_uninterrupted_file(cli, folder, tmp_path, suffix,
                                                                   regions):
    expected = tmp_path / f"expected.{suffix}"
    done = run(cli, "stats", "--out", expected, *regions, folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b""  # the table goes into the file alone
    want = expected.read_bytes()
    per_picture = 1 if not regions else (4 if regions[1] == "2x2" else 3)
    header = 1 if suffix == "csv" else 0
    for stop in [0, 12, PICTURES - 1]:
        got = tmp_path / f"got-{stop}.{suffix}"
        # The run hangs on picture `stop`, and is killed outright once the rows before it
        # are in the file.
        proc = subprocess.Popen([cli, "stats", "--out", got, "--jobs", "2", *regions, folder],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=poison_env(f"p{stop:02d}.bmp", "sleep"))
        wait_for_rows(got, header + stop * per_picture)
        time.sleep(0.2)
        proc.kill()
        proc.wait()
        part = got.read_bytes()
        assert want.startswith(part), "a killed run's file holds a first part of the table"
        resumed = run(cli, "stats", "--out", got, "--resume", *regions, folder)
        assert resumed.returncode == 0, resumed.stderr
        assert got.read_bytes() == want, f"killed at picture {stop}"
    # A last line cut in the middle, as a kill during a write leaves it, is dropped.
    cut = tmp_path / f"cut.{suffix}"
    cut.write_bytes(want[: len(want) - 7])
    (tmp_path / f"cut.{suffix}.chromvale-run").write_bytes(
        (tmp_path / f"expected.{suffix}.chromvale-run").read_bytes())
    resumed = run(cli, "stats", "--out", cut, "--resume", *regions, folder)
    assert resumed.returncode == 0, resumed.stderr
    assert cut.read_bytes() == want


def test_a_changed_picture_is_measured_again(cli, folder, tmp_path):
    pictures = tmp_path / "pictures"
    pictures.mkdir()
    rng = np.random.default_rng(5)
    for i in range(6):
        write_bmp(pictures / f"q{i}.bmp", random_picture(rng, 10, 12))
    out = tmp_path / "t.csv"
    assert run(cli, "stats", "--out", out, pictures).returncode == 0
    write_bmp(pictures / "q2.bmp", random_picture(rng, 11, 13))
    resumed = run(cli, "stats", "--out", out, "--resume", pictures)
    assert resumed.returncode == 0, resumed.stderr
    fresh = tmp_path / "fresh.csv"
    assert run(cli, "stats", "--out", fresh, pictures).returncode == 0
    assert out.read_bytes() == fresh.read_bytes()
    assert "q2.bmp,11,13," in out.read_text() or "q2.bmp,13,11," in out.read_text()


@pytest.mark.parametrize("sent,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_ctrl_c_and_sigterm_stop_between_pictures(cli, folder, tmp_path, sent, status):
    expected = tmp_path / "expected.csv"
    assert run(cli, "stats", "--out", expected, folder).returncode == 0
    got = tmp_path / "got.csv"
    proc = subprocess.Popen([cli, "stats", "--out", got, "--jobs", "2", folder],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=poison_env("p20.bmp", "sleep"))
    wait_for_rows(got, 1 + 20)
    time.sleep(0.2)
    proc.send_signal(sent)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == status, err
    words = err.decode()
    assert "stopped: 20 of 41 pictures measured" in words, words
    assert "--resume" in words and str(got) in words
    part = got.read_bytes()
    assert part == b"".join(expected.read_bytes().splitlines(keepends=True)[:21])
    resumed = run(cli, "stats", "--out", got, "--resume", folder)
    assert resumed.returncode == 0, resumed.stderr
    assert got.read_bytes() == expected.read_bytes()


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(c) for c in f.read().split()]
    return found


def test_a_host_killed_from_outside_costs_no_row(cli, folder, tmp_path):
    """The process that forks the workers is killed, and they with it: the pictures in
    flight are measured again by a new one, and no row says "exit status ?"."""
    expected = rows_of(run(cli, "stats", folder).stdout)
    got = tmp_path / "got.csv"
    proc = subprocess.Popen([cli, "stats", "--out", got, "--jobs", "2", "--picture-timeout", "3",
                             folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=poison_env("p10.bmp", "sleep"))
    wait_for_rows(got, 1 + 10)
    hosts = children(proc.pid)
    assert len(hosts) == 1, hosts
    os.kill(hosts[0], signal.SIGKILL)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 1, err
    rows = rows_of(got.read_bytes())
    assert rows[10]["error_kind"] == "timeout", rows[10]["error"]
    assert rows[:10] + rows[11:] == expected[:10] + expected[11:]
    assert "exit status ?" not in err.decode() and "crashed" not in err.decode(), err


def test_standard_output_also_stops_with_whole_rows(cli, folder):
    proc = subprocess.Popen([cli, "stats", "--jobs", "1", folder], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=poison_env("p09.bmp", "sleep"))
    time.sleep(1.5)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 130, err
    assert out.endswith(b"\n") and len(rows_of(out)) == 9
    assert "--resume" not in err.decode()  # nothing to resume into without --out


def test_a_resume_onto_another_runs_file_is_refused_and_leaves_it(cli, folder, tmp_path):
    out = tmp_path / "t.csv"
    assert run(cli, "stats", "--out", out, folder).returncode == 0
    record = tmp_path / "t.csv.chromvale-run"
    table, kept = out.read_bytes(), record.read_bytes()
    for args, words in [(["--histogram"], "options"), (["--grid", "2x2"], "options"),
                        (["--skip-transparent"], "options")]:
        done = run(cli, "stats", "--out", out, "--resume", *args, folder)
        assert done.returncode == 2 and words in done.stderr.decode(), done.stderr
        assert out.read_bytes() == table and record.read_bytes() == kept
    other = json.loads(kept)
    other["version"] = "0.0.1"
    record.write_text(json.dumps(other))
    done = run(cli, "stats", "--out", out, "--resume", folder)
    assert done.returncode == 2 and "version" in done.stderr.decode()
    assert out.read_bytes() == table
    record.write_bytes(kept[: len(kept) // 2])  # a record cut short
    done = run(cli, "stats", "--out", out, "--resume", folder)
    assert done.returncode == 2 and "record" in done.stderr.decode()
    assert "cut short or damaged" in done.stderr.decode(), done.stderr
    assert out.read_bytes() == table
    record.unlink()
    done = run(cli, "stats", "--out", out, "--resume", folder)
    assert done.returncode == 2 and "has no record" in done.stderr.decode()
    assert out.read_bytes() == table


@pytest.mark.parametrize("first,then", [
    (["--indices"], ["--indices", "--canopeo", "0.5,0.5,100"]),
    ([], ["--taken-from-name", "p%Y%m%d"]),
])
def test_a_resume_under_another_rule_of_the_field_measures_is_refused(cli, folder, tmp_path,
                                                                     first, then):
    out = tmp_path / "t.csv"
    assert run(cli, "stats", "--out", out, *first, folder).returncode == 0
    table = out.read_bytes()
    done = run(cli, "stats", "--out", out, "--resume", *then, folder)
    assert done.returncode == 2 and "different options" in done.stderr.decode(), done.stderr
    assert out.read_bytes() == table


@pytest.mark.parametrize("args,words", [
    (["--resume"], "--out"),
    (["--out", "t.txt"], ".csv, .jsonl, .json, .gpkg or .geojson"),
    (["--out", "t.gpkg", "--resume", "--grid", "2x2"], "--resume goes on with"),
    (["--picture-timeout", "0"], "picture-timeout"),
    (["--picture-timeout", "soon"], "picture-timeout"),
    (["--max-memory", "0"], "max-memory"),
    (["--max-memory", "12Q"], "max-memory"),
    (["--max-memory", "-5M"], "max-memory"),
    (["--json", "--out", "t.csv"], "--json"),
    (["--out", "", "--resume"], "--out: expected a file's name, not an empty text"),
    (["--max-pixels", "0"], "--max-pixels: expected a whole number of at least 1, not '0'"),
])
def test_bad_options_stop_before_any_picture(cli, folder, tmp_path, args, words):
    done = run(cli, "stats", *args, folder, env=poison_env("p00.bmp", "segv"))
    assert done.returncode == 2, done.stderr
    assert words in done.stderr.decode(), done.stderr
    assert done.stdout == b""


@pytest.mark.parametrize("limit,need,words", [
    ("1K", "2.9 MB", "1.0 KB"),  # each in its own unit
    ("2900000", "2.9 MB", "2.8 MB"),
    ("2999999", "3,000,000 bytes", "2,999,999 bytes"),  # alike in megabytes: exact
])
def test_a_refusal_for_memory_tells_the_need_from_the_limit(cli, tmp_path, limit, need, words):
    from PIL import Image
    Image.fromarray(np.zeros((1000, 1000, 3), np.uint8)).save(tmp_path / "a.bmp")
    done = run(cli, "stats", "--max-memory", limit, tmp_path / "a.bmp")
    assert done.returncode == 1, done.stderr
    row = rows_of(done.stdout)[0]
    assert row["error_kind"] == "too_large"
    assert row["error"] == (f"reading this picture needs {need} of memory, more than the limit "
                            f"of {words} for the pictures being read")
    assert "1 picture was too large to read" in done.stderr.decode()
    plain = run(cli, "stats", "--max-pixels", "10", tmp_path / "a.bmp")
    assert rows_of(plain.stdout)[0]["error"] == "the picture has more pixels than allowed"
    assert "more pixels than --max-pixels allows" in plain.stderr.decode()


def test_memory_limit_in_python_is_checked():
    with pytest.raises(ValueError, match="max_memory"):
        chromvale.stats([], max_memory="lots")
    with pytest.raises(ValueError, match="picture_timeout"):
        chromvale.stats([], picture_timeout=0)


def lossless_webp(width, height):
    """A lossless WebP of one black colour: every prefix code holds one symbol, so each
    pixel takes no bit, and a file of some forty bytes claims width x height pixels that a
    decoder must hold whole."""
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    put(width - 1, 14)
    put(height - 1, 14)
    put(0, 1)  # no alpha used
    put(0, 3)  # version 0
    put(0, 1)  # no transform
    put(0, 1)  # no colour cache
    put(0, 1)  # no meta prefix codes
    for symbol in (0, 0, 0, 255, 0):  # green, red, blue, alpha, distance
        put(1, 1)  # a simple code
        put(0, 1)  # of one symbol
        if symbol < 2:
            put(0, 1)
            put(symbol, 1)
        else:
            put(1, 1)
            put(symbol, 8)
    while len(bits) % 8:
        bits.append(0)
    data = b"\x2f" + bytes(sum(b << i for i, b in enumerate(bits[k:k + 8]))
                           for k in range(0, len(bits), 8))
    if len(data) % 2:
        data += b"\0"
    chunk = b"VP8L" + len(data).to_bytes(4, "little") + data
    return b"RIFF" + (4 + len(chunk)).to_bytes(4, "little") + b"WEBP" + chunk


def test_a_picture_that_needs_more_memory_than_allowed_is_never_decoded(cli, tmp_path):
    folder = tmp_path / "webps"
    folder.mkdir()
    for name in ("a.webp", "b.webp"):
        (folder / name).write_bytes(lossless_webp(16383, 16383))
    write_bmp(folder / "c.bmp", random_picture(np.random.default_rng(1), 8, 8))
    # Under an address space of 1.5 GB a decode of 2 GB would fail: the limit refuses the
    # two pictures from their headers, and the small one is measured.
    done = subprocess.run(f"ulimit -v 1500000 && exec '{cli}' stats --max-memory 1G "
                          f"--jobs 2 '{folder}'", shell=True, capture_output=True, timeout=300)
    assert done.returncode == 1, done.stderr
    rows = rows_of(done.stdout)
    assert [r["error_kind"] for r in rows] == ["too_large", "too_large", ""]
    assert "needs 2.0 GB of memory, more than the limit of 1.0 GB" in rows[0]["error"], rows[0]
    assert "2 pictures were too large to read" in done.stderr.decode()
    # With room for one at a time, both are measured: 268 million black pixels each.
    done = run(cli, "stats", "--max-memory", "2500M", "--jobs", "2", folder, timeout=600)
    assert done.returncode == 0, done.stderr
    rows = rows_of(done.stdout)
    assert [r["pixels"] for r in rows[:2]] == [str(16383 * 16383)] * 2
    assert rows[0]["none_count"] == str(16383 * 16383)


def test_a_picture_through_a_pipe_is_read_as_it_comes(cli, tmp_path):
    """A PNG through standard input, or through a named pipe that a program writes into,
    is measured as the file is: no "the bitmap image is invalid", and no wait."""
    import threading
    from PIL import Image
    rgb = random_picture(np.random.default_rng(8), 30, 40)
    Image.fromarray(rgb).save(tmp_path / "p.png")
    expected = rows_of(run(cli, "stats", tmp_path / "p.png").stdout)[0]
    done = subprocess.run([cli, "stats", "/dev/stdin"], input=(tmp_path / "p.png").read_bytes(),
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    got = rows_of(done.stdout)[0]
    assert got["format"] == "png" and got["error"] == ""
    assert {k: v for k, v in got.items() if k != "file"} == \
        {k: v for k, v in expected.items() if k != "file"}
    fifo = tmp_path / "named.png"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes((tmp_path / "p.png").read_bytes()))
    writer.start()
    done = run(cli, "stats", fifo, timeout=60)
    writer.join()
    assert done.returncode == 0, done.stderr
    assert rows_of(done.stdout)[0]["pixels"] == expected["pixels"]


def small_folder(tmp_path, name="pictures", count=8, seed=11):
    root = tmp_path / name
    root.mkdir()
    rng = np.random.default_rng(seed)
    for i in range(count):
        write_bmp(root / f"q{i}.bmp", random_picture(rng, 10 + i, 12))
    return root


def test_two_runs_on_one_file_cannot_interleave(cli, folder, tmp_path):
    out = tmp_path / "t.csv"
    first = subprocess.Popen([cli, "stats", "--out", out, "--jobs", "1", folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=poison_env("p05.bmp", "sleep"))
    wait_for_rows(out, 1 + 5)
    second = run(cli, "stats", "--out", out, folder, timeout=30)
    assert second.returncode == 2, second.stderr
    assert f"{out} is being written by another run" in second.stderr.decode()
    first.kill()
    first.wait()
    lines = out.read_bytes().splitlines()
    assert len(lines) == 1 + 5 and len({line.count(b",") for line in lines}) == 1
    # Once it has ended, the file is free again, and no lock is left beside it.
    done = run(cli, "stats", "--out", out, "--resume", folder)
    assert done.returncode == 0, done.stderr
    assert not (tmp_path / "t.csv.chromvale-lock").exists()


def test_an_out_that_names_an_input_is_refused_and_leaves_it(cli, tmp_path):
    pictures = small_folder(tmp_path)
    plots = tmp_path / "plots.json"
    plots.write_text(json.dumps({"regions": [{"rect": [0, 0, 5, 5]}]}))
    geo = tmp_path / "plots.geojson"
    geo.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"id": "a"},
         "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [5, 0], [5, 5], [0, 0]]]}}]}))
    named = tmp_path / "picture.json"  # a picture, whatever its name
    write_bmp(named, random_picture(np.random.default_rng(2), 4, 4))
    for args, file in [(["--regions", plots, "--out", plots], plots),
                       (["--regions", geo, "--pixel-coordinates", "--out", geo], geo),
                       (["--out", named, named], named)]:
        kept = file.read_bytes()
        done = run(cli, "stats", *args, pictures)
        assert done.returncode == 2, (args, done.stderr)
        assert "is a file this run reads" in done.stderr.decode(), done.stderr
        assert file.read_bytes() == kept
        assert not (tmp_path / (file.name + ".chromvale-run")).exists()
    # A glob that holds the table and its record, as a resume's shell expands it, leaves
    # both out.
    out = pictures / "t.csv"
    assert run(cli, "stats", "--out", out, *sorted(pictures.glob("*.bmp"))).returncode == 0
    want = out.read_bytes()
    done = run(cli, "stats", "--out", out, "--resume", *sorted(pictures.glob("*")))
    assert done.returncode == 0, done.stderr
    assert "left out" in done.stderr.decode()
    assert out.read_bytes() == want


def test_a_record_that_cannot_be_written_leaves_no_passing_file(cli, tmp_path):
    pictures = small_folder(tmp_path, count=40)
    out = tmp_path / "t.csv"
    # A file size limit as a full disk: the record of 40 inputs does not fit in 4 KB.
    done = subprocess.run(f"trap '' XFSZ; ulimit -f 4 && exec '{cli}' stats --out '{out}' "
                          f"'{pictures}'", shell=True, capture_output=True, timeout=120)
    assert done.returncode == 2, done.stderr
    assert "t.csv.chromvale-run" in done.stderr.decode()
    assert not (tmp_path / "t.csv.chromvale-run.new").exists()
    assert not (tmp_path / "t.csv.chromvale-run").exists()


def test_a_resume_keeps_the_rows_of_unchanged_pictures_wherever_they_stand(cli, tmp_path):
    """A picture removed, changed or added ahead of the others leaves every other row
    where it was: the kept pictures are not read again (one that would crash its decoder
    now keeps its row), and the file is the one a clean run writes."""
    pictures = small_folder(tmp_path, count=10)
    out = tmp_path / "t.csv"
    fresh = tmp_path / "fresh.csv"
    rng = np.random.default_rng(4)
    changes = [
        lambda: (pictures / "q1.bmp").unlink(),
        lambda: write_bmp(pictures / "q2.bmp", random_picture(rng, 7, 9)),
        lambda: write_bmp(pictures / "q0a.bmp", random_picture(rng, 5, 6)),
    ]
    for change in changes:
        assert run(cli, "stats", "--out", out, pictures).returncode == 0
        change()
        done = run(cli, "stats", "--out", out, "--resume", pictures,
                   env=poison_env("q8.bmp", "segv"))
        assert done.returncode == 0, done.stderr
        assert run(cli, "stats", "--out", fresh, pictures).returncode == 0
        assert out.read_bytes() == fresh.read_bytes()
    # A kill while the file is written anew leaves it as it was, every row there.
    assert run(cli, "stats", "--out", out, pictures).returncode == 0
    before = out.read_bytes()
    write_bmp(pictures / "q00.bmp", random_picture(rng, 5, 6))  # ahead of all
    proc = subprocess.Popen([cli, "stats", "--out", out, "--resume", "--jobs", "1", pictures],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=poison_env("q00.bmp", "sleep"))
    time.sleep(1.0)
    proc.kill()
    proc.wait()
    assert out.read_bytes() == before
    done = run(cli, "stats", "--out", out, "--resume", pictures)
    assert done.returncode == 0, done.stderr
    assert run(cli, "stats", "--out", fresh, pictures).returncode == 0
    assert out.read_bytes() == fresh.read_bytes()


def test_rows_that_failed_for_the_runs_own_reasons_are_measured_again(cli, tmp_path):
    pictures = small_folder(tmp_path)
    (pictures / "text.bmp").write_text("not a picture")
    out = tmp_path / "t.csv"
    fresh = tmp_path / "fresh.csv"
    assert run(cli, "stats", "--out", fresh, pictures).returncode == 1
    for first, env in [(["--picture-timeout", "1"], poison_env("q3.bmp", "sleep")),
                       (["--max-memory", "100"], None),
                       ([], poison_env("q3.bmp", "segv"))]:
        done = run(cli, "stats", "--out", out, *first, pictures, env=env)
        assert done.returncode == 1, done.stderr
        kinds = [r["error_kind"] for r in rows_of(out.read_bytes())]
        assert set(kinds) - {""} - {"not_a_picture"}, kinds
        # The resume is given more time or memory, or the fault is gone: the file of a
        # clean run, whose exit status, with its picture that is none, is 1.
        resumed = run(cli, "stats", "--out", out, "--resume", pictures)
        assert resumed.returncode == 1, resumed.stderr
        assert out.read_bytes() == fresh.read_bytes()
    # A resume that keeps every row says what the whole file holds: a failed row, 1.
    again = run(cli, "stats", "--out", out, "--resume", pictures, env=poison_env("q0.bmp", "segv"))
    assert again.returncode == 1 and out.read_bytes() == fresh.read_bytes(), again.stderr


def test_a_rewrite_that_keeps_the_time_of_change_is_seen(cli, tmp_path):
    pictures = small_folder(tmp_path)
    out = tmp_path / "t.csv"
    assert run(cli, "stats", "--out", out, pictures).returncode == 0
    target = pictures / "q4.bmp"
    stamp = os.stat(target)
    rgb = random_picture(np.random.default_rng(9), 14, 12)  # the same size of file
    write_bmp(target, rgb)
    assert os.path.getsize(target) == stamp.st_size
    os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))  # touch -r
    done = run(cli, "stats", "--out", out, "--resume", pictures)
    assert done.returncode == 0, done.stderr
    fresh = tmp_path / "fresh.csv"
    assert run(cli, "stats", "--out", fresh, pictures).returncode == 0
    assert out.read_bytes() == fresh.read_bytes()
