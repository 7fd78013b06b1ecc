"""Reading on several Python threads at once: the same results as reading one file after another,
and the interpreter's lock free while the library reads."""
import concurrent.futures
import os
import threading
import time
import warnings

import numpy as np
import pytest

import trelvo
from conftest import SAMPLES, file_bytes, header_line, minute_second_words, records_at, \
    write_file


def outcome(path):
    """What reading path gives: arrays and flags, or the failure's message."""
    try:
        data = trelvo.read(path)
    except trelvo.TrelvoError as e:
        return ("failed", str(e))
    return ("read", data.data, data.times, data.record_times, data.ended_on_damage,
            data.damage_message, [tuple(s) for s in data.steps])


def same(a, b):
    assert a[0] == b[0]
    for x, y in zip(a[1:], b[1:]):
        if isinstance(x, np.ndarray):
            np.testing.assert_array_equal(x, y)
        else:
            assert x == y


@pytest.fixture
def many_files(day_dir, tmp_path):
    paths = list(SAMPLES)
    for k in range(12):
        form = ("binary", "text")[k % 2]
        length = (128, 512)[k // 2 % 2]
        starts = [7 * i + (300 if i == 20 else 0) for i in range(30 + k)]
        content = file_bytes(form, header_line("S", length, "20.0", "QRST"[k % 4]),
                             records_at(length, minute_second_words(starts), seed=k * 50),
                             length)
        if k == 7:
            content = content[:-333]  # damaged
        paths.append(write_file(day_dir, "%s40819%02d.dat" % ("QRST"[k % 4], 20 + k), content,
                                ("plain", "gzip")[k % 3 == 0]))
    paths.append(str(tmp_path / "missing.dat"))
    return paths


def test_thread_pool_reads_what_one_by_one_reads(many_files):
    # The warnings filter is the process's: set once, here, not on the pool's threads.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        alone = [outcome(p) for p in many_files]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            together = list(pool.map(outcome, many_files * 3))
    for k, got in enumerate(together):
        same(got, alone[k % len(many_files)])
    assert {o[0] for o in alone} == {"read", "failed"}
    assert any(o[0] == "read" and o[4] for o in alone)


def test_info_and_records_on_threads(many_files):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = trelvo.info(many_files)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            got = list(pool.map(lambda p: trelvo.info(p)[0], many_files))
            counted = list(pool.map(lambda p: sum(1 for _ in trelvo.records(p)),
                                    many_files[:-1]))
    assert got == want
    assert counted == [s["records"] for s in want[:-1]]


def test_other_threads_run_while_the_library_waits_for_data(tmp_path):
    # The reader waits inside the library for the rest of a pipe's content; that rest is
    # written by Python code on this thread, which could not run if the reader kept the lock.
    pipe = str(tmp_path / "pipe.dat")
    os.mkfifo(pipe)
    with open(SAMPLES[0], "rb") as f:
        content = f.read()
    got = {}
    reader = threading.Thread(target=lambda: got.update(data=trelvo.read(pipe)), daemon=True)
    reader.start()
    with open(pipe, "wb") as w:
        w.write(content[:1000])
        w.flush()
        time.sleep(0.1)
        w.write(content[1000:])
    reader.join(30)
    assert not reader.is_alive()
    np.testing.assert_array_equal(got["data"].data, trelvo.read(SAMPLES[0]).data)


@pytest.fixture
def default_budget():
    """The thread budget is the process's: put the default back after the test."""
    yield
    trelvo.set_thread_budget(None)


def test_thread_budget_is_set_and_read_back(default_budget):
    processors = len(os.sched_getaffinity(0))
    trelvo.set_thread_budget(None)
    assert trelvo.get_thread_budget() == processors
    trelvo.set_thread_budget(3)
    assert trelvo.get_thread_budget() == 3
    trelvo.set_thread_budget(0)
    assert trelvo.get_thread_budget() == processors
    for wrong, error in ((-1, ValueError), (2 ** 32, ValueError), (1.5, TypeError),
                         ("2", TypeError), (True, TypeError)):
        with pytest.raises(error):
            trelvo.set_thread_budget(wrong)
    assert trelvo.get_thread_budget() == processors


def test_a_budget_of_one_reads_what_helpers_read(default_budget, day_dir):
    # Large enough for each kind of input's helper: a plain text file of megabytes is scanned
    # on a second thread, a gzip file inflated on one.
    starts = [26 * i for i in range(400)]
    paths = [write_file(day_dir, "Q40819%02d.dat" % (20 + k),
                        file_bytes(form, header_line(), records_at(512, minute_second_words(starts),
                                                                   seed=k), 512), packing)
             for k, (form, packing) in enumerate((("text", "plain"), ("text", "gzip"),
                                                  ("binary", "gzip")))]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        trelvo.set_thread_budget(8)
        helped = [outcome(p) for p in paths]
        trelvo.set_thread_budget(1)
        alone = [outcome(p) for p in paths]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            together = list(pool.map(outcome, paths))
    for a, b, c in zip(helped, alone, together):
        assert a[0] == "read"
        same(a, b)
        same(a, c)
