"""trelvo.read against trelvo_info: every sample value and instant as --export writes it, the
header fields as the file line shows them, the steps as --gaps lists them, and the choice of
records by start and end."""
import datetime
import os
import pathlib
import struct

import numpy as np
import pytest

import trelvo
from conftest import (SAMPLES, Export, file_bytes, header_line, info_lines, library_messages,
                      make_record, micros_of, minute_second_words, records_at, recording_warnings,
                      write_file)

UNIX_START = 1408442400  # 2014-08-19T10:00:00Z


def unix_words(seconds):
    return [(s & 0xFFFF, s >> 16) for s in seconds]


def decimal_records(length, count):
    out = []
    for k in range(count):
        words, samples = make_record(length, 40 + k, (0, 26 * k))
        out.append((words, [[v + 0.125 * (i % 4) - 0.5 for i, v in enumerate(c)]
                            for c in samples]))
    return out


# name -> (header line, record length, records, records carry time words, forms)
LAYOUTS = {
    # A gap (51 -> 200 s), an overlap (200 -> 210 s) and a backward jump (210 -> 100 s).
    "minute_second_steps": (header_line("S", 512, "20.0"), 512,
                            records_at(512, minute_second_words([0, 26, 51, 200, 210, 100])),
                            True, ("binary", "text")),
    "unix_time_words": (header_line("U", 128, "100.0", "R"), 128,
                        records_at(128, unix_words([UNIX_START + 2 * k for k in range(5)])),
                        True, ("binary", "text")),
    # Old type: no time words, no frequency in the header (the reader takes 18 Hz).
    "old_type": ("T old type header", 128, records_at(128, [(0, 0)] * 4), False,
                 ("binary", "text")),
    # Sample instants that are no whole number of microseconds.
    "three_hertz": (header_line("S", 128, "3.0"), 128,
                    records_at(128, minute_second_words([0, 43, 86])), True, ("binary", "text")),
    "decimal_samples": (header_line("S", 512, "20.0"), 512, decimal_records(512, 3), True,
                        ("text",)),
}

GENERATED = [(name, form, packing) for name, layout in LAYOUTS.items() for form in layout[4]
             for packing in ("plain", "gzip")]


def write_layout(day_dir, name, form, packing):
    header, length, records, new_type, _ = LAYOUTS[name]
    content = file_bytes(form, header, records, length, new_type)
    return write_file(day_dir, "Q4081920.dat", content, packing)


def assert_same_as_export(path, data):
    export = Export(path)
    assert export.status == 0, export.stderr
    assert data.data.dtype == np.float64 and data.data.shape == export.values.shape
    np.testing.assert_array_equal(data.data, export.values)
    assert data.times.dtype == np.dtype("datetime64[ns]")
    np.testing.assert_array_equal(micros_of(data.times), export.micros)


def read_as_trelvo_info(path):
    """read(path), checking that its warnings say what the library tells trelvo_info."""
    data, said = recording_warnings(trelvo.read, path)
    assert all(category is trelvo.TrelvoWarning for category, _ in said)
    assert "".join(text for _, text in said) == library_messages(path)
    return data


def test_bundled_samples_equal_the_export():
    for path in SAMPLES:
        assert_same_as_export(path, read_as_trelvo_info(path))


@pytest.mark.parametrize("name,form,packing", GENERATED)
def test_generated_files_equal_the_export(day_dir, name, form, packing):
    path = write_layout(day_dir, name, form, packing)
    data = read_as_trelvo_info(path)
    assert_same_as_export(path, data)
    assert data.records == len(LAYOUTS[name][2])
    assert not data.ended_on_damage and data.damage_message is None


def test_gzip_and_plain_copies_read_the_same(day_dir, tmp_path):
    for name in LAYOUTS:
        for form in LAYOUTS[name][4]:
            plain = read_as_trelvo_info(write_layout(day_dir, name, form, "plain"))
            packed = read_as_trelvo_info(write_layout(day_dir, name, form, "gzip"))
            np.testing.assert_array_equal(plain.data, packed.data)
            np.testing.assert_array_equal(plain.times, packed.times)
            assert (plain.compression, packed.compression) == ("plain", "gzip")


def info_text(key, value):
    """A header value of FileData as trelvo_info's file line writes it."""
    if value is None:
        return "-"
    if key == "frequency":
        return ("%.6f" % value).rstrip("0").rstrip(".")
    if key == "path_day":
        return str(value)
    if key == "time_base":
        return "%02d:%02d:%02d" % (value // 3600, value // 60 % 60, value % 60)
    return str(value)


@pytest.mark.parametrize("name,form,packing", GENERATED)
def test_header_fields_equal_the_file_line(day_dir, name, form, packing):
    path = write_layout(day_dir, name, form, packing)
    data = read_as_trelvo_info(path)
    (kind, line), _ = info_lines(path)
    assert kind == "file"
    for key in ("form", "compression", "kind", "type", "length", "frequency", "gain", "station",
                "date", "time", "path_day", "time_base"):
        assert info_text(key, getattr(data, key)) == line[key], key


def test_records_and_their_instants():
    path = SAMPLES[2]
    data = trelvo.read(path)
    lines = [f for kind, f in info_lines("--records", path) if kind == "record"]
    assert data.records == len(lines)
    np.testing.assert_array_equal(data.record_index, [int(f["index"]) for f in lines])
    np.testing.assert_array_equal(data.record_times.astype("datetime64[s]"),
                                  np.array([f["instant"].rstrip("Z") for f in lines],
                                           dtype="datetime64[s]"))
    assert [tuple(w) for w in data.time_words.tolist()] == \
        [tuple(int(x) for x in f["words"].split(",")) for f in lines]
    # A record's instant is its first sample's.
    length = data.length
    np.testing.assert_array_equal(data.record_times, data.times[::length])


@pytest.mark.parametrize("packing", ["plain", "gzip"])
def test_large_file_equals_its_records_one_by_one(day_dir, packing):
    # Tens of megabytes of arrays: the blocks grow several times, with their pages backed
    # ahead of the writer.
    count, length = 3000, 512
    payloads = [make_record(length, seed)[1] for seed in range(7)]
    blocks = [[struct.pack("<%dh" % length, *(int(v) for v in p[c])) for c in range(3)]
              for p in payloads]
    content = bytearray(header_line("S", length, "50.0").encode() + b"\r")
    for k in range(count):
        words = struct.pack("<2h", k * 11 // 60 % 30, k * 11 % 60)
        for c in range(3):
            content += words + blocks[k % 7][c]
    path = write_file(day_dir, "Q4081920.dat", bytes(content), packing)
    data = trelvo.read(path)
    got = list(trelvo.records(path))
    assert data.data.shape == (count * length, 3) and data.data.nbytes > 32 << 20
    np.testing.assert_array_equal(data.data, np.concatenate([r.samples for r in got]))
    np.testing.assert_array_equal(data.times, np.concatenate([r.times for r in got]))
    np.testing.assert_array_equal(data.data[:length * 7:length],
                                  [[p[c][0] for c in range(3)] for p in payloads])


def test_instants_beyond_nanosecond_range_are_not_a_time(tmp_path):
    # The year 2500 lies beyond datetime64[ns]; the samples still come, their times are NaT.
    content = file_bytes("binary", header_line("S", 128, "20.0", "Q", "2500-01-01"),
                         records_at(128, minute_second_words([0, 7])), 128)
    path = write_file(tmp_path / "2500" / "01" / "25000101", "Q0010120.dat", content)
    data = read_as_trelvo_info(path)
    export = Export(path)
    assert export.values.shape == (256, 3) and str(export.micros.astype("datetime64[us]")[0]) \
        .startswith("2500-01-01T10:00:00")
    np.testing.assert_array_equal(data.data, export.values)
    assert np.isnat(data.times).all() and np.isnat(data.record_times).all()


def test_old_type_files_have_no_time_words(day_dir):
    data = read_as_trelvo_info(write_layout(day_dir, "old_type", "binary", "plain"))
    assert data.type == "FT_OLD" and data.kind is None and data.time_words is None
    assert not data.steps_checked and data.steps == []


@pytest.mark.parametrize("form", ["binary", "text"])
def test_steps_equal_the_gap_listing(day_dir, form):
    path = write_layout(day_dir, "minute_second_steps", form, "plain")
    data = trelvo.read(path)
    listed = [(kind, f) for kind, f in info_lines("--gaps", path) if kind != "total"]
    assert data.steps_checked
    assert len(data.steps) == len(listed) == 3
    for step, (kind, f) in zip(data.steps, listed):
        assert step.kind == kind
        assert (step.from_record, step.to_record) == (int(f["from_record"]), int(f["to_record"]))
        assert str(step.from_time) + "Z" == f["from"] and str(step.to_time) + "Z" == f["to"]
        assert step.step == int(f["step"])
        assert step.size == pytest.approx(float(f["size"]), abs=1e-6)
        assert step.tolerance == pytest.approx(float(f["tolerance"]), abs=1e-6)


def test_paths_may_be_path_like_or_bytes():
    path = SAMPLES[0]
    by_text = trelvo.read(path)
    for given in (pathlib.Path(path), os.fsencode(path)):
        other = trelvo.read(given)
        np.testing.assert_array_equal(other.data, by_text.data)
        np.testing.assert_array_equal(other.times, by_text.times)
    assert trelvo.read(pathlib.Path(path)).path == path


# ---------------------------------------------------------------------------------------------
# start and end: the records that overlap [start, end), as trelvo_plot draws them


def expected_window(path, t0, t1):
    """Indexes of the records trelvo_info lists whose span [instant, instant + duration)
    overlaps [t0, t1)."""
    (_, line), = [x for x in info_lines(path) if x[0] == "file"]
    duration = int(line["length"]) / float(line["frequency"])
    out = []
    for kind, f in info_lines("--records", path):
        if kind != "record":
            continue
        at = np.datetime64(f["instant"].rstrip("Z"), "s").astype(np.int64)
        if at + duration > t0 and at < t1:
            out.append(int(f["index"]))
    return out


# (start, end) in several spellings of the same instants, with the seconds they stand for.
WINDOWS = [
    ("2014-08-19T11:00:30Z", "2014-08-19T11:01:20Z"),
    ("2014-08-19T11:00:50.5Z", "2014-08-19T11:00:51Z"),
    (1408446000, 1408446000.5),
    (datetime.datetime(2014, 8, 19, 11, 1, 40, tzinfo=datetime.timezone.utc), None),
    (None, np.datetime64("2014-08-19T11:00:25")),
    (datetime.datetime(2014, 8, 19, 13, 1, 40,
                       tzinfo=datetime.timezone(datetime.timedelta(hours=2))), None),
    ("2014-08-19", "2014-08-20"),
    (datetime.date(2014, 8, 20), None),
]


def seconds_of(value):
    if value is None:
        return None
    if isinstance(value, str):
        if len(value) == 10:
            return float(np.datetime64(value, "s").astype(np.int64))
        return np.datetime64(value.rstrip("Z"), "ns").astype(np.int64) / 1e9
    if isinstance(value, datetime.datetime):
        return value.timestamp()
    if isinstance(value, datetime.date):
        return float(np.datetime64(value, "s").astype(np.int64))
    if isinstance(value, np.datetime64):
        return value.astype("datetime64[ns]").astype(np.int64) / 1e9
    return float(value)


@pytest.mark.parametrize("start,end", WINDOWS)
def test_start_and_end_choose_overlapping_records(start, end):
    path = SAMPLES[2]
    whole = trelvo.read(path)
    part = trelvo.read(path, start=start, end=end)
    t0 = seconds_of(start) if start is not None else -np.inf
    t1 = seconds_of(end) if end is not None else np.inf
    want = expected_window(path, t0, t1)
    np.testing.assert_array_equal(part.record_index, want)
    rows = np.concatenate([np.arange(i * whole.length, (i + 1) * whole.length) for i in want]) \
        if want else np.array([], dtype=int)
    np.testing.assert_array_equal(part.data, whole.data[rows])
    np.testing.assert_array_equal(part.times, whole.times[rows])
    assert part.data.shape == (len(rows), 3)


def test_a_naive_datetime_is_utc():
    path = SAMPLES[2]
    aware = trelvo.read(path, start=datetime.datetime(2014, 8, 19, 11, 1,
                                                      tzinfo=datetime.timezone.utc))
    naive = trelvo.read(path, start=datetime.datetime(2014, 8, 19, 11, 1))
    np.testing.assert_array_equal(aware.record_index, naive.record_index)
    assert 0 < aware.records < 8


@pytest.mark.parametrize("start,end,error", [
    ("2014-08-19T11:00:00", None, ValueError),           # no Z: it could be local time
    ("yesterday", None, ValueError),
    (None, "2014-02-30", ValueError),                     # no such day
    ("2014-08-19T11:01:00Z", "2014-08-19T11:00:00Z", ValueError),
    (1408446000, 1408446000, ValueError),
    (np.datetime64("NaT"), None, ValueError),
    (float("nan"), None, ValueError),
    ([1], None, TypeError),
    (True, None, TypeError),
])
def test_bad_start_or_end_is_refused(start, end, error):
    with pytest.raises(error):
        trelvo.read(SAMPLES[0], start=start, end=end)


def test_dataframe_has_the_samples_by_time():
    pd = pytest.importorskip("pandas")
    data = trelvo.read(SAMPLES[0])
    frame = data.dataframe()
    assert list(frame.columns) == ["c0", "c1", "c2"]
    assert isinstance(frame.index, pd.DatetimeIndex)
    np.testing.assert_array_equal(frame.to_numpy(), data.data)
    np.testing.assert_array_equal(frame.index.to_numpy(), data.times)
