"""trelvo.info against trelvo_info's file lines: every field of every file, ok, damaged or
failed, with the library's other messages as warnings (damage and failure are in the rows)."""
import os
import warnings
import pathlib

import numpy as np
import pytest

import trelvo
from conftest import (SAMPLES, file_bytes, header_line, info_lines, library_messages,
                      minute_second_words, records_at, recording_warnings, write_file)

FIELDS = ("path", "status", "form", "compression", "kind", "length", "frequency", "gain",
          "station", "date", "time", "type", "records", "first", "last", "duration", "recorded",
          "path_day", "time_base", "gaps", "overlaps", "backward")


def decimal(value):
    return ("%.6f" % value).rstrip("0").rstrip(".")


def as_info_text(key, value):
    """A value of trelvo.info as trelvo_info writes it after "key="."""
    if value is None:
        return "-"
    if key in ("first", "last"):
        return str(value) + "Z"
    if key in ("frequency", "duration", "recorded"):
        return decimal(value)
    if key == "time_base":
        return "%02d:%02d:%02d" % (value // 3600, value // 60 % 60, value % 60)
    return str(value)


def archive(day_dir, tmp_path):
    """Files of every kind trelvo_info tells apart, and the bundled samples."""
    def layout(kind, starts, length=512, frequency="20.0"):
        return records_at(length, minute_second_words(starts) if kind == "S" else
                          [(s & 0xFFFF, s >> 16) for s in starts])

    steps = file_bytes("binary", header_line("S", 512, "20.0", "R"),
                       layout("S", [0, 26, 51, 200, 210, 100]), 512)
    unix = file_bytes("text", header_line("U", 128, "100.0", "R"),
                      layout("U", [1408442400 + k for k in range(6)], 128), 128)
    old = file_bytes("binary", "T old type header", records_at(128, [(0, 0)] * 3), 128, False)
    damaged = file_bytes("text", header_line("S", 512, "20.0"), layout("S", [0, 26, 52]), 512)
    no_day = file_bytes("binary", header_line("S", 128, "20.0", "P", "2014-08-20", "00:00:00"),
                        layout("S", [0, 7, 13], 128), 128)
    return SAMPLES + [
        write_file(day_dir, "R4081920.dat", steps, "gzip"),
        write_file(day_dir, "R4081921.dat", unix),
        write_file(day_dir, "Q4081924.dat", old, "gzip"),
        write_file(day_dir, "Q4081925.dat", damaged[:-700]),
        write_file(tmp_path, "no_day_in_path.dat", no_day),
        str(tmp_path / "missing.dat"),
        str(tmp_path),
    ]


def test_every_field_equals_the_file_line(day_dir, tmp_path):
    paths = archive(day_dir, tmp_path)
    got, said = recording_warnings(trelvo.info, paths)
    lines = [fields for kind, fields in info_lines(*paths) if kind == "file"]
    assert len(got) == len(lines) == len(paths)
    for summary, line in zip(got, lines):
        for key in FIELDS:
            assert as_info_text(key, summary[key]) == line[key], (summary["path"], key)
    # The library's messages but the damage and failures, which the rows hold.
    expected = library_messages(paths)
    for summary in got:
        if summary["message"] is not None:
            assert summary["message"] in expected
            expected = expected.replace(summary["message"], "", 1)
    assert "".join(text for _, text in said) == expected


def test_status_and_message_per_file_without_a_warning(day_dir, tmp_path):
    paths = archive(day_dir, tmp_path)
    got, said = recording_warnings(trelvo.info, paths)
    for summary in got:
        if summary["status"] == "ok":
            assert summary["message"] is None
            continue
        assert summary["message"] == library_messages([summary["path"]])
        assert all(text != summary["message"] for _, text in said)
    assert {s["status"] for s in got} == {"ok", "damaged", "failed"}
    assert all(category is not trelvo.DamageWarning for category, _ in said)


def test_strict_reading_does_not_make_info_raise(day_dir, tmp_path):
    paths = archive(day_dir, tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("error", trelvo.DamageWarning)
        got = trelvo.info(paths)
        assert [s["status"] for s in got].count("damaged") >= 1
        # read still warns of the same damage, and so raises here.
        damaged = next(s["path"] for s in got if s["status"] == "damaged")
        with pytest.raises(trelvo.DamageWarning):
            trelvo.read(damaged)


def test_values_are_python_and_numpy_values():
    summary, = trelvo.info(SAMPLES[0])
    assert summary["first"].dtype == np.dtype("datetime64[s]")
    assert summary["path_day"] == np.datetime64("2014-08-19")
    assert isinstance(summary["records"], int) and isinstance(summary["frequency"], float)


@pytest.mark.parametrize("given", [
    SAMPLES[0], pathlib.Path(SAMPLES[0]), os.fsencode(SAMPLES[0]),
    [pathlib.Path(p) for p in SAMPLES], (p for p in SAMPLES), tuple(SAMPLES)])
def test_paths_may_be_one_or_many_of_any_kind(given):
    want = {s["path"]: s for s in trelvo.info(SAMPLES)}
    got = trelvo.info(given)
    assert got
    for summary in got:
        assert isinstance(summary["path"], (str, bytes))
        key = os.fsdecode(summary["path"])
        assert {k: v for k, v in summary.items() if k != "path"} == \
            {k: v for k, v in want[key].items() if k != "path"}


def test_no_paths_no_summaries():
    assert trelvo.info([]) == []
