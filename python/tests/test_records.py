"""trelvo.records: the same records, words, samples and instants as trelvo.read, one at a time,
and the reader released at the end, on close, at the end of a with block or when dropped."""
import gc
import os
import threading

import numpy as np
import pytest

import trelvo
from conftest import SAMPLES, file_bytes, header_line, minute_second_words, records_at, \
    write_file


def open_descriptors(path):
    """How many of this process's file descriptors refer to path."""
    real = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(os.path.join("/proc/self/fd", fd)) == real
        except OSError:
            pass
    return count


def many_records(day_dir, form, packing, count=40):
    content = file_bytes(form, header_line("S", 128, "50.0"),
                         records_at(128, minute_second_words([3 * k for k in range(count)])), 128)
    return write_file(day_dir, "Q4081920.dat", content, packing)


def test_records_equal_read_on_the_samples():
    for path in SAMPLES:
        whole = trelvo.read(path)
        got = list(trelvo.records(path))
        assert [r.index for r in got] == list(range(whole.records))
        np.testing.assert_array_equal(np.concatenate([r.samples for r in got]), whole.data)
        np.testing.assert_array_equal(np.concatenate([r.times for r in got]), whole.times)
        np.testing.assert_array_equal([r.time for r in got], whole.record_times)
        assert [r.words for r in got] == [tuple(w) for w in whole.time_words.tolist()]
        assert all(r.samples.shape == (whole.length, 3) for r in got)


@pytest.mark.parametrize("form", ["binary", "text"])
@pytest.mark.parametrize("packing", ["plain", "gzip"])
def test_header_fields_are_known_before_the_first_record(day_dir, form, packing):
    path = many_records(day_dir, form, packing)
    whole = trelvo.read(path)
    it = trelvo.records(path)
    for key in ("form", "compression", "kind", "type", "length", "frequency", "gain", "station",
                "date", "time", "path_day", "time_base"):
        assert getattr(it, key) == getattr(whole, key), key
    assert it.path == path
    it.close()


def test_reader_released_after_the_last_record(day_dir):
    path = many_records(day_dir, "binary", "plain")
    it = trelvo.records(path)
    assert open_descriptors(path) == 1 and not it.closed
    assert len(list(it)) == 40
    assert it.closed and open_descriptors(path) == 0
    assert list(it) == []


@pytest.mark.parametrize("finish", ["close", "with", "drop"])
def test_reader_released_when_left_early(day_dir, finish):
    path = many_records(day_dir, "text", "gzip")
    if finish == "with":
        with trelvo.records(path) as it:
            next(it)
            assert open_descriptors(path) == 1
        assert it.closed
        with pytest.raises(StopIteration):
            next(it)
    else:
        it = trelvo.records(path)
        next(it)
        assert open_descriptors(path) == 1
        if finish == "close":
            it.close()
            assert it.closed
        else:
            del it
            gc.collect()
    assert open_descriptors(path) == 0


def test_two_threads_share_one_iterator(day_dir):
    path = many_records(day_dir, "binary", "gzip", count=300)
    whole = trelvo.read(path)
    it = trelvo.records(path)
    taken = [[], []]

    def take(k):
        for record in it:
            taken[k].append(record)

    threads = [threading.Thread(target=take, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    got = sorted(taken[0] + taken[1], key=lambda r: r.index)
    assert [r.index for r in got] == list(range(300))
    np.testing.assert_array_equal(np.concatenate([r.samples for r in got]), whole.data)
    np.testing.assert_array_equal(np.concatenate([r.times for r in got]), whole.times)
