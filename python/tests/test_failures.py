"""Failures and damage through the Python module: TrelvoError with the library's exact message
where a file cannot be read, a DamageWarning (and the records before the damage) where it ends
on damage, the library's other messages as TrelvoWarnings, and nothing ever on standard error
or in the interpreter's time zone."""
import gzip
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import trelvo
from conftest import (SAMPLES, Export, file_bytes, header_line, library_messages,
                      minute_second_words, records_at, recording_warnings, run_info, write_file)


def sample_content(form, records=4):
    return file_bytes(form, header_line("S", 512, "20.0"), records_at(
        512, minute_second_words([26 * k for k in range(records)])), 512)


def cut_binary(day_dir):
    return write_file(day_dir, "Q4081920.dat", sample_content("binary")[:-100])


def cut_text(day_dir):
    content = sample_content("text")
    return write_file(day_dir, "Q4081920.dat", content[:content.rindex(b"\n", 0, -1) + 1])


def bad_text_line(day_dir):
    lines = sample_content("text").split(b"\n")
    lines[8] = lines[8].replace(b" ", b" x", 1)  # record 2, component 1
    return write_file(day_dir, "Q4081920.dat", b"\n".join(lines))


def cut_gzip(day_dir):
    packed = gzip.compress(sample_content("binary"), mtime=0)
    return write_file(day_dir, "Q4081920.dat.gz", packed[:len(packed) * 2 // 3])


def corrupt_gzip(day_dir):
    packed = bytearray(gzip.compress(sample_content("text"), mtime=0))
    middle = len(packed) // 2
    packed[middle:middle + 16] = b"\xff" * 16
    return write_file(day_dir, "Q4081920.dat.gz", bytes(packed))


DAMAGED = {"binary_cut_inside_a_record": cut_binary, "text_cut_inside_a_record": cut_text,
           "text_line_that_does_not_scan": bad_text_line, "gzip_cut_off": cut_gzip,
           "gzip_corrupt": corrupt_gzip}


def missing(tmp_path):
    return str(tmp_path / "missing.dat")


def short_file(tmp_path):
    return write_file(tmp_path, "short.dat", header_line().encode() + b"\n1 2 3\n")


def no_line_end(tmp_path):
    return write_file(tmp_path, "noeol.dat", b"!" + b"x" * 400)


def a_folder(tmp_path):
    return str(tmp_path)


FAILING = {"missing": missing, "shorter_than_256_bytes": short_file,
           "no_line_end_at_the_start": no_line_end, "a_folder": a_folder}


# ---------------------------------------------------------------------------------------------
# Files that cannot be read: TrelvoError


@pytest.mark.parametrize("make", FAILING.values(), ids=FAILING.keys())
def test_unreadable_file_raises_the_library_message(tmp_path, make):
    path = make(tmp_path)
    status, _, said = run_info(path)
    assert status == 1 and said
    with pytest.raises(trelvo.TrelvoError) as raised:
        trelvo.read(path)
    assert str(raised.value) == said
    with pytest.raises(trelvo.TrelvoError) as raised:
        trelvo.records(path)
    assert str(raised.value) == said


def test_trelvo_error_is_an_exception_not_an_exit(tmp_path):
    # In a child interpreter, so that an exit of the process could not pass unnoticed.
    code = ("import trelvo\n"
            "try:\n    trelvo.read(%r)\n"
            "except trelvo.TrelvoError as e:\n    print('caught', type(e).__mro__[1].__name__)\n"
            "print('alive')\n" % missing(tmp_path))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "caught Exception\nalive\n"
    assert r.stderr == ""


# ---------------------------------------------------------------------------------------------
# Damage: the records before it, a flag and a DamageWarning


@pytest.mark.parametrize("make", DAMAGED.values(), ids=DAMAGED.keys())
def test_damaged_file_gives_its_records_and_a_damage_warning(day_dir, make):
    path = make(day_dir)
    export = Export(path)
    assert export.status == 1
    data, said = recording_warnings(trelvo.read, path)
    assert data.ended_on_damage
    np.testing.assert_array_equal(data.data, export.values)
    assert [c for c, _ in said][-1] is trelvo.DamageWarning
    assert said[-1][1] == data.damage_message
    assert all(c is trelvo.TrelvoWarning for c, _ in said[:-1])
    assert "".join(text for _, text in said) == library_messages(path)


@pytest.mark.parametrize("make", DAMAGED.values(), ids=DAMAGED.keys())
def test_damage_warning_when_the_records_run_out(day_dir, make):
    path = make(day_dir)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        it = trelvo.records(path)
        got = list(it)
    assert it.ended_on_damage and it.closed
    assert caught[-1].category is trelvo.DamageWarning
    assert "".join(str(w.message) for w in caught) == library_messages(path)
    export = Export(path)
    samples = np.concatenate([r.samples for r in got]) if got else np.empty((0, 3))
    np.testing.assert_array_equal(samples, export.values)


def test_damage_warning_as_an_error_raises_it(day_dir):
    path = cut_binary(day_dir)
    with warnings.catch_warnings():
        warnings.simplefilter("error", trelvo.DamageWarning)
        with pytest.raises(trelvo.DamageWarning) as raised:
            trelvo.read(path)
    assert str(raised.value) == library_messages(path)


def test_header_messages_are_trelvo_warnings(day_dir):
    content = file_bytes("binary", "!S512 not a header we know", records_at(
        512, minute_second_words([0, 26])), 512)
    path = write_file(day_dir, "Q4081920.dat", content)
    data, said = recording_warnings(trelvo.read, path)
    assert said and all(c is trelvo.TrelvoWarning for c, _ in said)
    assert "".join(text for _, text in said) == library_messages(path)
    assert not data.ended_on_damage


def test_library_writes_nothing_to_standard_error(day_dir, tmp_path, capfd):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        trelvo.read(cut_gzip(day_dir))
        trelvo.info([cut_text(day_dir), missing(tmp_path)])
        list(trelvo.records(bad_text_line(day_dir)))
        with pytest.raises(trelvo.TrelvoError):
            trelvo.read(no_line_end(tmp_path))
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_time_zone_of_the_interpreter_stays(tmp_path):
    code = ("import os, time, trelvo\n"
            "before = (os.environ.get('TZ'), time.timezone, time.tzname)\n"
            "trelvo.read(%r)\n"
            "assert (os.environ.get('TZ'), time.timezone, time.tzname) == before, before\n"
            "print(os.environ.get('TZ'))\n" % SAMPLES[0])
    env = dict(os.environ, TZ="America/New_York")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert (r.stdout, r.stderr) == ("America/New_York\n", "")


# A list is a list of paths to read together: one that holds something else is the error.
@pytest.mark.parametrize("given", [None, 3.5, [None], ["a", 3.5]])
def test_a_path_of_the_wrong_type_is_a_type_error(given):
    with pytest.raises(TypeError):
        trelvo.read(given)



# Every function that takes a path, with a NUL at each place a path may stand: a real file's
# path followed by a NUL and more, which the system would take for the file itself.
NUL_PATH_CALLS = {
    "read": lambda good, nul, out: trelvo.read(nul(good)),
    "read_with_a_window": lambda good, nul, out: trelvo.read(nul(good), start=0, end=2e9),
    "records": lambda good, nul, out: trelvo.records(nul(good)),
    "info_one_path": lambda good, nul, out: trelvo.info(nul(good)),
    "info_second_of_a_list": lambda good, nul, out: trelvo.info([good, nul(good)]),
    "combine_input": lambda good, nul, out: trelvo.combine(nul(good), out),
    "combine_second_input": lambda good, nul, out: trelvo.combine([good, nul(good)], out),
    "combine_input_with_sort": lambda good, nul, out: trelvo.combine([good, nul(good)], out,
                                                                      sort=True),
    "combine_output": lambda good, nul, out: trelvo.combine(good, nul(out)),
    "read_day_root": lambda good, nul, out: trelvo.read_day(nul(os.path.dirname(good)), "Q",
                                                            "2014-08-19"),
    "index": lambda good, nul, out: trelvo.index(nul(good)),
}
NUL_PATH_SPELLINGS = {"str": lambda p: p + "\0x", "bytes": lambda p: os.fsencode(p) + b"\0x",
                      "path_like": lambda p: pathlib.PurePath(p + "\0x")}


@pytest.mark.parametrize("nul", NUL_PATH_SPELLINGS.values(), ids=NUL_PATH_SPELLINGS.keys())
@pytest.mark.parametrize("call", NUL_PATH_CALLS.values(), ids=NUL_PATH_CALLS.keys())
def test_a_nul_in_a_path_is_a_value_error_as_open_gives(tmp_path, call, nul):
    with open(SAMPLES[0], "rb") as f:
        good = write_file(tmp_path, "Q4081920.dat", f.read())
    with pytest.raises(ValueError, match="embedded null byte"):
        call(good, nul, str(tmp_path / "out.dat"))
    assert os.listdir(tmp_path) == ["Q4081920.dat"]  # nothing written, not even the output
