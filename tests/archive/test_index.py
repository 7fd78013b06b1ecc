"""trelvo_archive --index and --metrics end to end: the daily metrics against numpy over the
same samples, the index read with the sqlite3 command line, incremental updates, kill -9 during
an update and a reader while a writer updates."""
import calendar
import gzip
import json
import os
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

TOOL = os.environ["TRELVO_ARCHIVE"]
DAY = calendar.timegm((2014, 8, 19, 0, 0, 0)) // 86400
RATE = 20.0


def header(length, station="Q"):
    return "!S%dTidserier sampfrek: 20.0 gain: 1 station: %s" % (length, station)


def write_file(path, records, length, text=False, gz=False, cut=0):
    """records: [(minute, second, [c0, c1, c2])] with length samples per component."""
    out = bytearray()
    head = header(length)
    out += (head + ("\n" if text else "\r")).encode()
    for minute, second, comps in records:
        for c in comps:
            if text:
                out += (" ".join([str(minute), str(second)] + [repr(float(v)) if v != int(v)
                                                                else str(int(v)) for v in c])
                        + "\n").encode()
            else:
                words = np.array([minute, second] + [int(v) for v in c], dtype="<i2")
                out += words.tobytes()
    if cut:
        out = out[:-cut]
    data = gzip.compress(bytes(out)) if gz else bytes(out)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def run(*args, check=None):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if check is not None:
        assert r.returncode == check, r.stderr
    return r


def sqlite(db, sql):
    r = subprocess.run(["sqlite3", "-readonly", "-json", "-cmd", ".timeout 10000", db, sql], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout) if r.stdout.strip() else []


def day_folder(root, day=19):
    return os.path.join(root, "2014", "08", "201408%02d" % day)


class Span:
    """What the reference knows of a continuous span: start instant and its samples."""

    def __init__(self, start):
        self.start = start
        self.samples = [[], [], []]


def make_archive(root, rng):
    """A day made to show each metric; returns the reference spans of 2014-08-19."""
    spans = []
    # Slot 20, binary, 512 samples: channel 0 noise with spikes, 1 a flat line, 2 dead.
    recs, span = [], Span(DAY * 86400 + 10 * 3600)
    for k in range(6):
        c0 = rng.integers(-300, 300, 512)
        if k in (1, 4):
            c0[100 + k] = 9000
        c1 = np.full(512, 7)
        c2 = np.zeros(512)
        off = round(k * 25.6)
        recs.append((off // 60, off % 60, [c0, c1, c2]))
        for c, v in enumerate((c0, c1, c2)):
            span.samples[c].extend(v.tolist())
    write_file(os.path.join(day_folder(root), "Q4081920.dat"), recs, 512)
    spans.append(span)
    # Slot 21, text, 128 samples: a clipped burst, decimals, a value beyond 16 bits; the third
    # record steps back 3 s into the second: an overlap.
    recs = []
    base = DAY * 86400 + 10 * 3600 + 30 * 60
    offsets = [0, 6, 10, 17, 23]
    for k, off in enumerate(offsets):
        c0 = rng.integers(-2000, 2000, 128).astype(float)
        if k == 1:
            c0[10:30] = 32767
            c0[30:40] = -32768
        c1 = np.round(rng.normal(0, 50, 128), 3)
        c2 = rng.integers(-5, 5, 128).astype(float)
        if k == 3:
            c2[5] = 40000
        recs.append((30 + off // 60, off % 60, [c0, c1, c2]))
        if k == 0 or k == 2:
            span = Span(base + off)
            spans.append(span)
        for c, v in enumerate((c0, c1, c2)):
            spans[-1].samples[c].extend(v.tolist())
    write_file(os.path.join(day_folder(root), "Q4081921.dat.gz"), recs, 128, text=True, gz=True)
    # Slot 22, binary, cut inside its third record: damaged, two records delivered.
    recs, span = [], Span(DAY * 86400 + 11 * 3600)
    for k in range(3):
        comps = [rng.integers(-100, 100, 512) for _ in range(3)]
        off = round(k * 25.6)
        recs.append((off // 60, off % 60, comps))
        if k < 2:
            for c in range(3):
                span.samples[c].extend(comps[c].tolist())
    write_file(os.path.join(day_folder(root), "Q4081922.dat"), recs, 512, cut=1000)
    spans.append(span)
    # Another station and day, for the incremental tests.
    for day, station in ((19, "R"), (20, "Q")):
        comps = [rng.integers(-10, 10, 512) for _ in range(3)]
        path = os.path.join(day_folder(root, day), "%s408%02d04.dat" % (station, day))
        write_file(path, [(0, 0, comps)], 512)
    return spans


def reference(spans):
    """The metrics of one day's spans, computed with numpy over the same samples."""
    out = []
    starts = sorted((s.start, s.start + len(s.samples[0]) / RATE) for s in spans)
    covered, reach, gaps, max_gap, overlaps = 0.0, DAY * 86400.0, 0, 0.0, 0
    for i, (a, b) in enumerate(starts):
        if a > reach:
            if a - reach > 2:
                gaps, max_gap = gaps + 1, max(max_gap, a - reach)
        elif i > 0 and a < reach - 2:
            overlaps += 1
        if b > reach:
            covered += b - max(a, reach)
            reach = b
    end = (DAY + 1) * 86400.0
    if end - reach > 2:
        gaps, max_gap = gaps + 1, max(max_gap, end - reach)
    for c in range(3):
        x = np.concatenate([np.array(s.samples[c], dtype=float) for s in spans])
        finite = x[np.isfinite(x)]
        spikes = 0
        for s in spans:
            v = np.array(s.samples[c], dtype=float)
            v = v[np.isfinite(v)]
            if len(v) < 41:
                continue
            w = np.lib.stride_tricks.sliding_window_view(v, 41)
            med = np.median(w, axis=1)
            mad = np.median(np.abs(w - med[:, None]), axis=1)
            spikes += int(np.sum(np.abs(w[:, 20] - med) > 10 * mad))
        t = np.trunc(finite)
        out.append({
            "percent_availability": covered / 86400 * 100, "num_gaps": gaps,
            "max_gap": max_gap, "num_overlaps": overlaps,
            "sample_min": finite.min(), "sample_max": finite.max(),
            "sample_mean": finite.mean(), "sample_rms": finite.std(),
            "sample_unique": len(np.unique(finite)),
            "num_clipped": int(np.sum((t <= -32768) | (t >= 32767)) + np.sum(~np.isfinite(x))),
            "num_spikes": spikes})
    return out


@pytest.fixture
def archive(tmp_path):
    root = str(tmp_path / "raw")
    spans = make_archive(root, np.random.default_rng(26))
    return root, spans


def metrics_of(root, *extra):
    r = run("--metrics", "--metrics-format", "json", *extra, root)
    return r.returncode, json.loads(r.stdout)


def test_metrics_match_numpy_from_the_files_and_from_the_index(archive):
    root, spans = archive
    want = reference(spans)
    status, got = metrics_of(root)  # no index yet: from the files
    assert status == 1  # the cut file
    run("--index", root, check=1)
    status2, got2 = metrics_of(root)
    assert got2 == got
    rows = [r for r in got if r["station"] == "Q" and r["day"] == "2014-08-19"]
    assert [r["channel"] for r in rows] == [0, 1, 2]
    for row, ref in zip(rows, want):
        for name, value in ref.items():
            assert row[name] == pytest.approx(value, rel=1e-9, abs=1e-9), (row["channel"], name)
    # What each was made to show.
    assert rows[0]["num_spikes"] >= 2 and rows[0]["num_clipped"] == 30
    assert rows[1]["sample_unique"] > 1 and rows[2]["num_clipped"] == 1
    assert rows[0]["num_overlaps"] == 1 and rows[0]["num_gaps"] >= 3


def test_a_flat_and_a_dead_channel(tmp_path):
    root = str(tmp_path / "raw")
    comps = [np.full(512, 7), np.zeros(512), np.full(512, 7)]
    comps[2][200] = 8
    write_file(os.path.join(day_folder(root), "Q4081900.dat"), [(0, 0, comps)], 512)
    _, got = metrics_of(root)
    assert [r["sample_unique"] for r in got] == [1, 1, 2]
    assert [r["num_spikes"] for r in got] == [0, 0, 1]
    assert [r["sample_rms"] for r in got][:2] == [0.0, 0.0]


def test_the_index_read_with_sqlite3(archive):
    root, _ = archive
    run("--index", root, check=1)
    db = os.path.join(root, ".trelvo-index.sqlite")
    assert sqlite(db, "PRAGMA integrity_check") == [{"integrity_check": "ok"}]
    assert sqlite(db, "PRAGMA journal_mode") == [{"journal_mode": "wal"}]
    assert sqlite(db, "SELECT version FROM schema_version") == [{"version": 1}]
    files = {f["path"]: f for f in sqlite(db, "SELECT * FROM files")}
    f20 = files["2014/08/20140819/Q4081920.dat"]
    assert (f20["form"], f20["compression"], f20["header_kind"], f20["record_length"],
            f20["records"], f20["status"], f20["message"]) == ("binary", "none", "new", 512, 6,
                                                                "ok", "")
    assert f20["first_instant"] == DAY * 86400 + 36000
    assert f20["end_instant"] == DAY * 86400 + 36000 + 128 + 25.6
    f21 = files["2014/08/20140819/Q4081921.dat.gz"]
    assert (f21["form"], f21["compression"], f21["record_length"]) == ("text", "gzip", 128)
    f22 = files["2014/08/20140819/Q4081922.dat"]
    assert f22["status"] == "damaged" and f22["records"] == 2 and f22["message"] != ""
    day = sqlite(db, "SELECT files, borrowed, records, status FROM station_days "
                     "WHERE station = 'Q' AND day = %d" % DAY)
    assert day == [{"files": 3, "borrowed": 0, "records": 13, "status": "damaged"}]
    spans = sqlite(db, "SELECT start, end, samples FROM spans WHERE station = 'Q' AND day = %d "
                       "ORDER BY start" % DAY)
    assert [s["samples"] for s in spans] == [6 * 512, 2 * 128, 3 * 128, 2 * 512]
    assert spans[0]["end"] == pytest.approx(spans[0]["start"] + 6 * 512 / RATE)


def test_incremental_updates_touch_exactly_the_changed_days(archive):
    root, _ = archive
    db = os.path.join(root, ".trelvo-index.sqlite")
    run("--index", root, check=1)
    before = {(d["station"], d["day"]): d["updated_ns"]
              for d in sqlite(db, "SELECT station, day, updated_ns FROM station_days")}
    # Nothing changed: no data file is read (a file garbled under its old size and time stays).
    path = os.path.join(day_folder(root, 19), "R4081904.dat")
    st = os.stat(path)
    with open(path, "r+b") as f:
        f.write(b"\0" * 64)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    r = run("--index", root, check=0)
    assert "action=written" not in r.stdout and r.stdout.count("action=kept") == 3
    # A changed file redoes its day alone; an added one its day; a removed day goes.
    write_file(path, [(0, 0, [np.ones(512)] * 3)], 512)
    write_file(os.path.join(day_folder(root, 20), "Q4082005.dat"), [(0, 0, [np.ones(512)] * 3)],
               512)
    shutil.rmtree(day_folder(root, 20))
    write_file(os.path.join(day_folder(root, 21), "Q4082105.dat"), [(0, 0, [np.ones(512)] * 3)],
               512)
    r = run("--index", root, check=0)
    lines = {l.split(" day=")[0] + l.split(" day=")[1].split()[0]: l
             for l in r.stdout.splitlines() if l.startswith("index ")}
    assert "action=written" in lines["index station=R2014-08-19"]
    assert "action=kept" in lines["index station=Q2014-08-19"]
    assert "action=removed" in lines["index station=Q2014-08-20"]
    assert "action=written" in lines["index station=Q2014-08-21"]
    after = {(d["station"], d["day"]): d["updated_ns"]
             for d in sqlite(db, "SELECT station, day, updated_ns FROM station_days")}
    assert after[("Q", DAY)] == before[("Q", DAY)]
    assert after[("R", DAY)] != before[("R", DAY)]
    assert ("Q", DAY + 1) not in after
    assert sqlite(db, "SELECT count(*) AS n FROM files WHERE day = %d" % (DAY + 1)) == [{"n": 0}]


def test_availability_reads_a_current_index_and_gives_the_same_lines(archive):
    root, _ = archive
    want = run("--availability-lines", root)
    run("--index", root, check=1)
    # Garbled under the same size and time: only the index can give the old lines.
    path = os.path.join(day_folder(root), "Q4081920.dat")
    st = os.stat(path)
    with open(path, "r+b") as f:
        f.write(b"\xff" * 200)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    got = run("--availability-lines", root)
    assert (got.returncode, got.stdout) == (want.returncode, want.stdout)
    os.utime(path)  # now not current: the files are read again
    assert run("--availability-lines", root).stdout != want.stdout


def big_archive(root, days):
    rng = np.random.default_rng(1)
    for day in range(1, days + 1):
        for slot in range(0, 48, 2):
            recs = [(round(k * 25.6) // 60, round(k * 25.6) % 60,
                     [rng.integers(-500, 500, 512) for _ in range(3)]) for k in range(60)]
            write_file(os.path.join(root, "2014", "09", "201409%02d" % day,
                                    "Q409%02d%02d.dat" % (day, slot)), recs, 512)


def table(db, sql):
    return sqlite(db, sql)


def test_kill_9_during_an_update_leaves_a_sound_index_and_the_rerun_redoes_the_day(tmp_path):
    root = str(tmp_path / "raw")
    big_archive(root, 6)
    db = os.path.join(root, ".trelvo-index.sqlite")
    p = subprocess.Popen([TOOL, "--index", "--jobs", "1", root], stdout=subprocess.PIPE,
                         text=True)
    first = p.stdout.readline()
    assert "action=written" in first
    p.send_signal(signal.SIGKILL)
    p.wait()
    assert sqlite(db, "PRAGMA integrity_check") == [{"integrity_check": "ok"}]
    done = sqlite(db, "SELECT count(*) AS n FROM station_days")[0]["n"]
    assert 1 <= done < 6
    # Every day there is whole: three metrics rows and its spans.
    assert sqlite(db, "SELECT count(*) AS n FROM metrics")[0]["n"] == 3 * done
    r = run("--index", root, check=0)
    # Day 7 has only day 6's late files, with no sample in it: written as its key alone.
    assert r.stdout.count("action=kept") == done
    assert r.stdout.count("action=written") == 7 - done
    fresh = str(tmp_path / "fresh.sqlite")
    run("--index", "--index-file", fresh, root, check=0)
    q = "SELECT * FROM metrics ORDER BY station, day, channel"
    assert sqlite(db, q) == sqlite(fresh, q)


def test_a_reader_reads_while_a_writer_updates(tmp_path):
    root = str(tmp_path / "raw")
    big_archive(root, 6)
    db = os.path.join(root, ".trelvo-index.sqlite")
    run("--index", root, check=0)
    p = subprocess.Popen([TOOL, "--index", "--force", "--jobs", "1", root],
                         stdout=subprocess.DEVNULL)
    reads = 0
    while p.poll() is None:
        rows = sqlite(db, "SELECT count(*) AS n FROM station_days")
        assert rows == [{"n": 6}]
        reads += 1
    assert p.returncode == 0 and reads > 0


def test_a_second_writer_is_refused(tmp_path):
    root = str(tmp_path / "raw")
    big_archive(root, 2)
    p = subprocess.Popen([TOOL, "--index", "--jobs", "1", root], stdout=subprocess.PIPE,
                         text=True)
    p.stdout.readline()
    r = run("--index", root)
    p.wait()
    assert r.returncode == 1
    assert r.stderr == "Error: another trelvo_archive run holds %s; nothing done\n" % (
        os.path.join(root, ".trelvo_archive.lock"))


def test_out_with_index_runs_and_then_indexes(archive, tmp_path):
    root, _ = archive
    out = str(tmp_path / "days")
    # The day mixes 128- and 512-sample files, which only the default bytes take together.
    both = run("--no-unix-time", "--out", out, "--index", root)
    alone_out = str(tmp_path / "alone")
    alone = run("--no-unix-time", "--out", alone_out, root)
    assert both.returncode == alone.returncode == 1
    # The index beside the files is no file of the archive.
    assert ".trelvo-index" not in alone.stdout + alone.stderr
    group_lines = [l for l in both.stdout.splitlines() if l.startswith("group ")]
    assert [l.split(" seconds=")[0] for l in group_lines] == [
        l.split(" seconds=")[0] for l in alone.stdout.splitlines() if l.startswith("group ")]
    for day in ("20140819", "20140820"):
        name = "Q14%s.dat" % day[4:]
        with open(os.path.join(out, "2014", "08", day, name), "rb") as a, \
                open(os.path.join(alone_out, "2014", "08", day, name), "rb") as b:
            assert a.read() == b.read()
    fresh = str(tmp_path / "fresh.sqlite")
    run("--index", "--index-file", fresh, root)
    q = "SELECT * FROM metrics ORDER BY station, day, channel"
    assert sqlite(os.path.join(root, ".trelvo-index.sqlite"), q) == sqlite(fresh, q)


@pytest.mark.parametrize("args, message", [
    (["--metrics", "--out", "o"], "--metrics, and --index without --out or --sds, read the "
     "archive and write only the index; they go without --out, --sds, --plan, the availability "
     "and the combining and miniSEED options"),
    (["--index", "--availability-lines"], "--metrics, and --index without --out or --sds, read "
     "the archive and write only the index; they go without --out, --sds, --plan, the "
     "availability and the combining and miniSEED options"),
    (["--index-file", "f", "--out", "o"],
     "--index-file names the index of --index, --metrics and the availability"),
    (["--metrics-format", "csv", "--index"], "--metrics-format goes with --metrics"),
    (["--metrics", "--metrics-format", "xml"], "--metrics-format takes csv or json: xml"),
], ids=["metrics_with_out", "index_with_availability", "index_file_alone", "format_alone",
        "unknown_format"])
def test_misused_index_options_are_refused(tmp_path, args, message):
    r = run(*args, str(tmp_path))
    assert r.returncode == 2
    assert r.stderr.splitlines()[0] == "Error: " + message
    assert os.listdir(str(tmp_path)) == []


FULL = "rgb(11.372549%,30.980392%,56.862745%)"  # the darkest cell: the top of the scale

NONE = "rgb(94.901961%,86.666667%,72.156863%)"  # the lightest: its bottom


@pytest.mark.parametrize("with_index", [False, True], ids=["from_files", "from_index"])
def test_shade_colours_cells_by_a_metric(archive, tmp_path, with_index):
    root, _ = archive
    if with_index:
        run("--index", root, check=1)
    plain, shaded = str(tmp_path / "plain.svg"), str(tmp_path / "shaded.svg")
    r = run("--availability", shaded, "--shade", "num_spikes", root)
    assert r.returncode == 1
    # The damaged file is reported once, by the survey.
    assert r.stderr.count("Q4081922.dat") == (0 if with_index else 1)
    run("--availability", plain, root, check=1)
    svg, plain_svg = open(shaded).read(), open(plain).read()
    # Q's first day has the spikes: its cell joins the legend's two swatches of the top colour
    # (the scale's and the damage mark's); R's day and Q's second, without spikes, join the
    # scale's bottom swatch. The share picture shades by coverage: no cell at the top.
    assert (svg.count(FULL), svg.count(NONE)) == (3, 3)
    assert plain_svg.count(FULL) == 2


def lend_late_files(root, rng):
    """Slots 46 and 47 of station Q's 2014-08-19, lent to the 20th: the last record of slot 47
    crosses midnight, and the 20th gets a file that cannot be read."""
    for slot, start in ((46, 23 * 3600), (47, 23 * 3600 + 1800)):
        recs = []
        for k in range(70 if slot == 47 else 3):
            off = round(k * 25.6)
            comps = [rng.integers(-500, 500, 512) for _ in range(3)]
            if k == 69:
                comps[0][400] = 12000  # after midnight: a spike of the 20th
            recs.append(((start + off - 23 * 3600) // 60, (start + off) % 60, comps))
        write_file(os.path.join(day_folder(root), "Q40819%02d.dat" % slot), recs, 512,
                   gz=slot == 47)
    with open(os.path.join(day_folder(root, 20), "Q4082007.dat"), "wb") as f:
        f.write(b"no header line of any form\n")


def dump_rows(db, tmp_path):
    """The database as sqlite3 .dump writes it, each day's updated_ns (its writing time) set
    to 0 in a copy."""
    copy = str(tmp_path / ("copy-" + os.path.basename(db)))
    shutil.copy(db, copy)
    for ext in ("-wal", "-shm"):
        if os.path.exists(db + ext):
            shutil.copy(db + ext, copy + ext)
    subprocess.run(["sqlite3", copy, "UPDATE station_days SET updated_ns = 0"], check=True)
    return subprocess.run(["sqlite3", copy, ".dump"], check=True, capture_output=True,
                          text=True).stdout


def without_seconds(text):
    return [l.split(" seconds=")[0] for l in text.splitlines()]


@pytest.mark.parametrize("options", [[], ["--no-unix-time"], ["--dedupe"], ["--sort"]],
                         ids=["default", "no_unix_time", "dedupe", "sort"])
def test_out_with_index_writes_the_rows_of_out_then_index(archive, tmp_path, options):
    root, _ = archive
    lend_late_files(root, np.random.default_rng(27))
    both_index = str(tmp_path / "both.sqlite")
    both = run(*options, "--out", str(tmp_path / "o"), "--index", "--index-file", both_index,
               root)
    shutil.rmtree(str(tmp_path / "o"))
    out = run(*options, "--out", str(tmp_path / "o"), root)
    apart_index = str(tmp_path / "apart.sqlite")
    index = run("--index", "--index-file", apart_index, root)
    dumped = dump_rows(both_index, tmp_path)
    assert "INSERT INTO files" in dumped and "Q4082007.dat" in dumped
    assert dumped == dump_rows(apart_index, tmp_path)
    # The same lines and messages, in the same order, as the two runs one after the other.
    assert both.returncode == max(out.returncode, index.returncode) == 1
    assert both.stderr == out.stderr + index.stderr
    assert without_seconds(both.stdout) == without_seconds(out.stdout + index.stdout)


def opens_per_file(log, root):
    """How often each file below root was opened, by an strace log of openat calls."""
    counts = {}
    with open(log) as f:
        for line in f:
            if "openat(" not in line or "= -1" in line or root not in line:
                continue
            path = line.split('"')[1]
            if path.endswith((".dat", ".dat.gz")):
                name = os.path.basename(path)
                counts[name] = counts.get(name, 0) + 1
    return counts


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
def test_out_with_index_reads_each_file_in_the_combines_read(tmp_path):
    root = str(tmp_path / "raw")
    rng = np.random.default_rng(28)
    for day in (19, 20):
        for slot in (0, 1, 9):
            comps = [rng.integers(-50, 50, 512) for _ in range(3)]
            write_file(os.path.join(day_folder(root, day), "Q408%02d%02d.dat" % (day, slot)),
                       [(slot * 30 % 60, 0, comps)], 512, gz=slot == 1)
    lend_late_files(root, rng)
    os.remove(os.path.join(day_folder(root, 20), "Q4082007.dat"))
    def index_file(name):
        return ["--index-file", str(tmp_path / (name + ".sqlite"))]
    runs = {"out": ["--out", str(tmp_path / "out")],
            "both": ["--out", str(tmp_path / "both"), "--index"] + index_file("both"),
            "index": ["--index"] + index_file("index")}
    opens = {}
    for name, command in runs.items():
        log = str(tmp_path / (name + ".strace"))
        # LeakSanitizer cannot run under a tracer; a sanitizer build's leaks are its own run's.
        env = dict(os.environ,
                   ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                       "detect_leaks=0"])))
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", log, TOOL,
                            *command, root], capture_output=True, text=True, env=env)
        assert r.returncode == 0, r.stderr
        opens[name] = opens_per_file(log, root)
    assert len(opens["out"]) == 8
    lent = {"Q4081946.dat", "Q4081947.dat"}
    # The combines' read gives the index its days: no file is opened for the index but the
    # two that the 20th borrows from the 19th's group, once more each; the index alone opens
    # every file, and the borrowed ones twice.
    assert opens["both"] == {n: c + (1 if n in lent else 0) for n, c in opens["out"].items()}
    assert opens["index"] == {n: 2 if n in lent else 1 for n in opens["out"]}
