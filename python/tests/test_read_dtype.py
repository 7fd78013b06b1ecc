"""trelvo.read's dtype (the samples as float64, float32, int32 or int16, a value that does not fit
refused with the file's name) and its times built on first use, equal to those built while
reading."""
import os

import numpy as np
import pytest

import trelvo
from trelvo import _trelvo
from conftest import (SAMPLES, file_bytes, header_line, make_record, minute_second_words,
                      records_at, write_file)
from test_read import GENERATED, write_layout

DTYPES = ["float64", "float32", "int32", "int16"]


def eager_times(path, start=None, end=None):
    """The per-sample instants as the reader builds them while it reads."""
    fields = _trelvo.read_file(os.fsencode(path), start, end, "float64", True)
    return fields["times"].view("datetime64[ns]")


@pytest.mark.parametrize("name,form,packing", GENERATED)
def test_times_built_on_first_use_equal_those_built_while_reading(day_dir, name, form, packing):
    path = write_layout(day_dir, name, form, packing)
    data = trelvo.read(path)
    assert data._times is None
    np.testing.assert_array_equal(data.times, eager_times(path))
    assert data.times is data.times and data.times.dtype == np.dtype("datetime64[ns]")
    np.testing.assert_array_equal(data.record_times, data.times[::data.length])


@pytest.mark.parametrize("path", SAMPLES)
def test_times_of_a_window_equal_those_built_while_reading(path):
    t0, t1 = 1408442430.0, 1408442460.0
    data = trelvo.read(path, start=t0, end=t1)
    np.testing.assert_array_equal(data.times, eager_times(path, t0, t1))


def test_times_beyond_nanosecond_range_are_not_a_time(tmp_path):
    content = file_bytes("binary", header_line("S", 128, "20.0", "Q", "2500-01-01"),
                         records_at(128, minute_second_words([0, 7])), 128)
    path = write_file(tmp_path / "2500" / "01" / "25000101", "Q0010120.dat", content)
    data = trelvo.read(path)
    assert np.isnat(data.times).all()
    np.testing.assert_array_equal(data.times, eager_times(path))


def decimal_file(day_dir, form="text"):
    records = []
    for k in range(3):
        words, samples = make_record(512, 40 + k, (0, 26 * k))
        records.append((words, [[v + 0.75 * (i % 3) - 0.75 for i, v in enumerate(c)]
                                for c in samples]))
    return write_file(day_dir, "Q4081920.dat", file_bytes(form, header_line(), records, 512))


@pytest.mark.parametrize("dtype", DTYPES + [np.int16, np.dtype("float32")])
@pytest.mark.parametrize("form", ["binary", "text"])
def test_each_dtype_holds_the_samples(day_dir, dtype, form):
    path = decimal_file(day_dir, form)
    wide = trelvo.read(path)
    data = trelvo.read(path, dtype=dtype)
    assert data.data.dtype == np.dtype(dtype) and data.data.shape == wide.data.shape
    if np.dtype(dtype).kind == "i":
        # Whole numbers toward zero, as combine_trelvo writes them.
        np.testing.assert_array_equal(data.data, np.trunc(wide.data).astype(dtype))
        assert form == "binary" or not np.array_equal(np.trunc(wide.data), wide.data)
    else:
        np.testing.assert_array_equal(data.data, wide.data.astype(dtype))
    np.testing.assert_array_equal(data.times, wide.times)
    np.testing.assert_array_equal(data.record_index, wide.record_index)


def file_with_value(day_dir, value, record=1):
    records = records_at(128, minute_second_words([0, 7, 14]))
    records[record][1][2][5] = value
    content = file_bytes("text", header_line("S", 128), records, 128)
    return write_file(day_dir, "Q4081920.dat", content)


@pytest.mark.parametrize("value,dtype,fits", [
    (32767.0, "int16", True),
    (32768.0, "int16", False),
    (-32768.0, "int16", True),
    (-32769.0, "int16", False),
    (32767.9, "int16", True),      # taken toward zero first
    (-32768.9, "int16", True),
    (2147483647.0, "int32", True),
    (2147483648.0, "int32", False),
    (-2147483649.0, "int32", False),
    (float("nan"), "int32", False),
    (3.0e38, "float32", True),
    (1.0e39, "float32", False),
    (float("nan"), "float32", False),
    (float("inf"), "float64", True),
])
def test_a_value_that_does_not_fit_is_refused_naming_the_file(day_dir, value, dtype, fits):
    path = file_with_value(day_dir, value)
    if fits:
        data = trelvo.read(path, dtype=dtype)
        assert data.data.shape == (384, 3)
        return
    with pytest.raises(OverflowError) as e:
        trelvo.read(path, dtype=dtype)
    assert str(path) in str(e.value) and "record 1" in str(e.value) and dtype in str(e.value)


def test_an_unknown_dtype_is_refused(day_dir):
    path = decimal_file(day_dir)
    with pytest.raises(ValueError):
        trelvo.read(path, dtype="uint8")
