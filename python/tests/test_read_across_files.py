"""trelvo.read of a list of files and trelvo.read_day against trelvo_info --export of what
combine_trelvo --sort --unix-time makes of the same files: every value and instant, the records
and the steps between files."""
import os
import subprocess

import numpy as np
import pytest

import trelvo
from conftest import (Export, file_bytes, header_line, micros_of, minute_second_words,
                      records_at, write_file)


def combine_program():
    path = os.environ.get("TRELVO_COMBINE")
    if not path:
        pytest.skip("TRELVO_COMBINE is not set (CTest sets it to the built combine_trelvo)")
    return path


def combined_export(tmp_path, inputs, *window):
    """The export of combine_trelvo --sort --unix-time of inputs, cut by trelvo_info's window
    (--start, --end) when given."""
    out = str(tmp_path / "combined.dat")
    r = subprocess.run([combine_program(), "--sort", "--unix-time", "--out", out, *inputs],
                       capture_output=True)
    assert r.returncode == 0, r.stderr
    export = Export(out)
    if window:
        from conftest import run_info
        status, text, err = run_info("--export", "--start", window[0], "--end", window[1], out)
        assert status == 0, err
        rows = [line.split("\t") for line in text.splitlines()[1:]]
        export.micros = np.array([row[0].rstrip("Z") for row in rows],
                                 dtype="datetime64[us]").astype(np.int64)
        export.values = np.array([[float(x) for x in row[1:4]] for row in rows],
                                 dtype=np.float64).reshape(-1, 3)
    return export


def half_hour_file(root, day, slot, starts, form="binary", packing="plain", seed=1):
    """A file of 128-sample records at 20 Hz of station Q in its half-hour slot of day
    (YYYYMMDD), records starting at these seconds after the slot's hour."""
    y, m, d = day[:4], day[4:6], day[6:]
    hour = slot // 2
    name = "%s/%s/%s/Q%s%s%s%02d.dat" % (y, m, day, y[3], m, d, slot)
    header = header_line("S", 128, "20.0", "Q", "%s-%s-%s" % (y, m, d), "%02d:00:00" % hour)
    content = file_bytes(form, header, records_at(128, minute_second_words(starts), seed), 128)
    return write_file(root, name, content, packing)


def test_a_list_is_read_in_time_order_as_the_combined_file_exports(tmp_path):
    a = half_hour_file(tmp_path, "20140819", 20, [0, 7, 13], seed=1)
    b = half_hour_file(tmp_path, "20140819", 21, [1800, 1807, 1900], "text", "gzip", seed=5)
    c = half_hour_file(tmp_path, "20140819", 22, [0, 6, 13], seed=9)
    want = combined_export(tmp_path, [a, b, c])
    got = trelvo.read([c, a, b])
    assert got.files == [a, b, c]
    np.testing.assert_array_equal(micros_of(got.times), want.micros)
    np.testing.assert_array_equal(got.data, want.values)
    assert list(got.record_file) == [0, 0, 0, 1, 1, 1, 2, 2, 2]
    assert list(got.record_index) == [0, 1, 2] * 3
    # Steps inside b (1807 to 1900) and between the files (a to b, b to c), by place.
    kinds = [(s.kind, s.from_record, s.to_record) for s in got.steps]
    assert kinds == [("gap", 2, 3), ("gap", 4, 5), ("gap", 5, 6)]
    between = got.steps[0]
    assert between.step == 1800 - 13 and between.tolerance == pytest.approx(6.4 + 2)
    assert between.size == pytest.approx(1800 - 13 - 6.4)


@pytest.mark.parametrize("next_start, kinds", [
    (12, []),  # 6 s after a's last record, which lasts 6.4 s
    (14, []),  # 8 s: within the 2 s tolerance
    (15, [("gap", 1, 2)]),  # 9 s: beyond it
    (3, [("overlap", 1, 2)]),  # 3 s: more than 2 s before its end
])
def test_the_step_between_files_is_the_libraries(tmp_path, next_start, kinds):
    a = half_hour_file(tmp_path, "20140819", 20, [0, 6], seed=1)
    b = half_hour_file(tmp_path, "20140819", 21, [next_start, next_start + 30], seed=3)
    got = trelvo.read([a, b])
    assert [(s.kind, s.from_record, s.to_record) for s in got.steps
            if s.from_record == 1] == kinds


def test_a_window_keeps_the_records_that_overlap_it_across_files(tmp_path):
    a = half_hour_file(tmp_path, "20140819", 20, [0, 7, 13], seed=1)
    b = half_hour_file(tmp_path, "20140819", 21, [1800, 1806], seed=2)
    got = trelvo.read([a, b], start="2014-08-19T10:00:14Z", end="2014-08-19T10:30:06Z")
    assert got.files == [a, b]
    assert list(got.record_index) == [2, 0]
    assert [s.kind for s in got.steps] == ["gap"]
    # A file with no record in the window is left out.
    assert trelvo.read([a, b], start="2014-08-19T10:30:00Z").files == [b]


def test_files_that_differ_in_frequency_are_refused(tmp_path):
    a = half_hour_file(tmp_path, "20140819", 20, [0])
    other = write_file(tmp_path, "2014/08/20140819/Q4081921.dat",
                       file_bytes("binary", header_line("S", 128, "40.0", "Q", "2014-08-19",
                                                        "10:00:00"),
                                  records_at(128, [(30, 0)]), 128))
    with pytest.raises(ValueError, match="frequency"):
        trelvo.read([a, other])


def late_archive(root):
    """Station Q around midnight of 2014-08-20: the day before in slots 45 (22:30, running past
    midnight, which no day takes), 46 (23:00) and 47 (23:30, running 40 s past midnight), the
    day in slots 0 and 1; station R and 2014-08-21 beside them, which the day never reads."""
    files = {
        "q45": half_hour_file(root, "20140819", 45, [1800, 3600 + 3 * 60], seed=1),
        "q46": half_hour_file(root, "20140819", 46, [0, 7], seed=3),
        "q47": half_hour_file(root, "20140819", 47, [1800, 3594, 3600, 3633], seed=5),
        "q00": half_hour_file(root, "20140820", 0, [40, 47, 1500], "text", "gzip", seed=7),
        "q01": half_hour_file(root, "20140820", 1, [1800, 1806], seed=9),
        "q_next": half_hour_file(root, "20140821", 0, [0], seed=11),
    }
    r = write_file(root, "2014/08/20140820/R4082002.dat",
                   file_bytes("binary", header_line("S", 128, "20.0", "R", "2014-08-20",
                                                    "01:00:00"), records_at(128, [(0, 0)]), 128))
    return files, r


def test_a_day_borrows_the_late_files_of_the_day_before(tmp_path):
    files, _ = late_archive(tmp_path)
    got = trelvo.read_day(str(tmp_path), "Q", "2014-08-20")
    # Slots 46 and 47 of the day before, then the day's own; not slot 45, not another station.
    want = combined_export(tmp_path, [files[k] for k in ("q46", "q47", "q00", "q01")],
                           "2014-08-20", "2014-08-21")
    np.testing.assert_array_equal(micros_of(got.times), want.micros)
    np.testing.assert_array_equal(got.data, want.values)
    assert got.files == [files["q47"], files["q00"], files["q01"]]
    # Every sample lies in the day; the late file's records past midnight are there.
    day = np.datetime64("2014-08-20T00:00:00", "ns")
    assert got.times.min() >= day and got.times.max() < day + np.timedelta64(1, "D")
    assert got.times[0] == day
    assert len(got.times) == len(got.data)
    assert len(got.record_times) == 3 + 3 + 2


def test_a_day_that_only_late_files_reach(tmp_path):
    files, _ = late_archive(tmp_path)
    for k in ("q00", "q01"):
        os.remove(files[k])
    got = trelvo.read_day(tmp_path, "Q", np.datetime64("2014-08-20"))
    assert got.files == [files["q47"]]
    assert micros_of(got.times)[0] == 1408492800 * 1000000
    with pytest.raises(ValueError, match="no file of station Q"):
        trelvo.read_day(tmp_path, "Q", "2014-08-22")


def test_an_unreadable_file_of_a_day_is_left_out_only_when_asked(tmp_path):
    files, _ = late_archive(tmp_path)
    broken = write_file(tmp_path, "2014/08/20140820/Q4082003.dat", b"shorter than a header\n")
    with pytest.raises(trelvo.TrelvoError):
        trelvo.read_day(str(tmp_path), "Q", "2014-08-20")
    got = trelvo.read_day(str(tmp_path), "Q", "2014-08-20", skip_unreadable=True)
    assert got.unreadable == [broken]
    want = combined_export(tmp_path, [files[k] for k in ("q46", "q47", "q00", "q01")],
                           "2014-08-20", "2014-08-21")
    np.testing.assert_array_equal(got.data, want.values)
    for k in ("q46", "q47", "q00", "q01"):
        os.remove(files[k])
    with pytest.raises(trelvo.TrelvoError, match="no file could be read"):
        trelvo.read_day(str(tmp_path), "Q", "2014-08-20", skip_unreadable=True)


def test_a_bundled_day_equals_its_combined_export():
    root = os.path.join(os.environ.get("TRELVO_SOURCE_DIR", "."), "examples")
    got = trelvo.read_day(root, "Q", "2014-08-19")
    names = sorted(os.listdir(os.path.join(root, "2014", "08", "20140819")))
    assert [os.path.basename(p) for p in got.files] == names
    want = combined_export_of_samples(root, names)
    np.testing.assert_array_equal(micros_of(got.times), want.micros)
    np.testing.assert_array_equal(got.data, want.values)
    assert [s.kind for s in got.steps] == ["gap"] * 3


def combined_export_of_samples(root, names):
    import tempfile
    import pathlib
    with tempfile.TemporaryDirectory() as scratch:
        return combined_export(pathlib.Path(scratch),
                               [os.path.join(root, "2014", "08", "20140819", n) for n in names])
