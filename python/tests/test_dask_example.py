"""examples/python/station_day_stats.py on a local Dask cluster of two worker processes, reached
by its scheduler address as a real cluster would be, against a plain loop over the same files."""
import csv
import io
import logging
import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import trelvo
from conftest import (SAMPLES, SOURCE_DIR, file_bytes, header_line, minute_second_words,
                      records_at, write_file)

distributed = pytest.importorskip("distributed")
# Debian's Dask starts tornado's loop the way tornado has deprecated.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")

EXAMPLE_DIR = os.path.join(SOURCE_DIR, "examples", "python")
sys.path.insert(0, EXAMPLE_DIR)
import station_day_stats as example  # noqa: E402


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """Two stations over two days: the bundled samples, generated files of both forms, plain
    and gzip, one with a gap, one damaged and one that cannot be read."""
    root = tmp_path_factory.mktemp("archive")
    for path in SAMPLES:
        folder = root / "2014" / "08" / "20140819"
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, folder)
    day2 = os.path.join("2014", "08", "20140820")
    for k, (station, slot, form, packing) in enumerate([
            ("Q", 20, "binary", "gzip"), ("Q", 21, "text", "plain"),
            ("R", 20, "text", "gzip"), ("R", 22, "binary", "plain")]):
        starts = [26 * i + (400 if i > 5 else 0) for i in range(12)]
        content = file_bytes(form, header_line("S", 512, "20.0", station, "2014-08-20"),
                             records_at(512, minute_second_words(starts), seed=10 * k), 512)
        if k == 3:
            content = content[:-1000]
        write_file(root / day2, "%s40820%02d.dat" % (station, slot), content, packing)
    write_file(root / "2014" / "08" / "20140819", "R4081920.dat", b"shorter than a header\n")
    return str(root)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    # The workers import trelvo, and the example's functions by name, as this process does.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (os.path.dirname(os.path.dirname(trelvo.__file__)), EXAMPLE_DIR,
                    os.environ.get("PYTHONPATH")) if p)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as c:
        yield c


def plain_loop(root):
    """The statistics computed directly: every file read in turn, the samples of a station-day
    joined into one array; the steps from the day's readable files read as one list."""
    out = {}
    for (station, day), paths in example.find_files(root).items():
        arrays, times, good = [], [], []
        r = dict(files=len(paths), failed=0, damaged=0, records=0, gaps=0, overlaps=0,
                 backward=0)
        for path in paths:
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    data = trelvo.read(path)
            except trelvo.TrelvoError:
                r["failed"] += 1
                continue
            good.append(path)
            r["damaged"] = max(r["damaged"], int(data.ended_on_damage))
            r["records"] += data.records
            arrays.append(data.data)
            times.append(data.record_times)
        if good:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for s in trelvo.read(good).steps:
                    r[{"gap": "gaps", "overlap": "overlaps", "backward": "backward"}[s.kind]] += 1
        samples = np.concatenate(arrays) if arrays else np.empty((0, 3))
        instants = np.concatenate(times) if times else np.array([], dtype="datetime64[ns]")
        r.update(samples=len(samples), first=instants.min() if len(instants) else None,
                 last=instants.max() if len(instants) else None)
        for k, c in enumerate(example.COMPONENTS):
            column = samples[:, k]
            for name, f in (("mean", np.mean), ("std", np.std), ("min", np.min),
                            ("max", np.max)):
                r[c + "_" + name] = f(column) if len(column) else float("nan")
        out[(station, day)] = r
    return out


def assert_rows_equal_the_loop(rows, want):
    assert [(r["station"], r["day"]) for r in rows] == list(want)
    for r in rows:
        w = want[(r["station"], r["day"])]
        for key, value in w.items():
            if value is None:
                assert r[key] in (None, ""), key
            elif key in ("first", "last"):
                assert np.datetime64(r[key]) == value, key
            else:
                assert float(r[key]) == pytest.approx(value, rel=1e-12, abs=1e-9,
                                                      nan_ok=True), key


def test_archive_covers_what_the_example_must_handle(archive):
    want = plain_loop(archive)
    assert {s for s, _ in want} == {"Q", "R"} and {d for _, d in want} == {"2014-08-19",
                                                                           "2014-08-20"}
    assert sum(r["failed"] for r in want.values()) == 1
    assert sum(r["damaged"] for r in want.values()) == 1
    assert sum(r["gaps"] for r in want.values()) >= 4


def test_gaps_between_files_count_and_a_slot_present_twice_counts_once(tmp_path, cluster):
    """Two half-hour files two hours apart: one gap between them, none inside; the first
    half-hour also compressed beside itself (as gzip in place leaves it for a while)."""
    folder = tmp_path / "2014" / "08" / "20140820"
    for slot in (20, 24):
        content = file_bytes("binary", header_line("S", 512, "20.0", "Q", "2014-08-20"),
                             records_at(512, minute_second_words([26 * i for i in range(4)]),
                                        seed=slot), 512)
        write_file(folder, "Q40820%02d.dat" % slot, content, "plain")
        if slot == 20:
            write_file(folder, "Q40820%02d.dat" % slot, content, "gzip")
    with distributed.Client(cluster) as client:
        rows = example.station_day_stats(client, str(tmp_path))
    assert [(r["station"], r["day"]) for r in rows] == [("Q", "2014-08-20")]
    assert (rows[0]["gaps"], rows[0]["records"], rows[0]["samples"]) == (1, 8, 8 * 512)


def test_dask_workers_compute_what_the_loop_computes(archive, cluster):
    with distributed.Client(cluster) as client:
        rows = example.station_day_stats(client, archive)
        assert len(client.scheduler_info()["workers"]) == 2
    assert_rows_equal_the_loop(rows, plain_loop(archive))


def test_command_line_on_a_scheduler_address(archive, cluster, tmp_path):
    out = tmp_path / "stats.csv"
    r = subprocess.run([sys.executable, os.path.join(EXAMPLE_DIR, "station_day_stats.py"),
                        "--scheduler", cluster.scheduler_address, "--csv", str(out), archive],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    with open(out) as f:
        rows = list(csv.DictReader(f))
    assert list(rows[0]) == example.COLUMNS
    assert_rows_equal_the_loop(rows, plain_loop(archive))
