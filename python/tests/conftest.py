"""Shared helpers of the Python module's tests: data files written in code (both forms, plain or
gzip, in the layout the C++ test fixtures use) and trelvo_info's output, the reference."""
import gzip
import os
import struct
import subprocess
import warnings

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("TRELVO_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
SAMPLE_DIR = os.path.join(SOURCE_DIR, "examples", "2014", "08", "20140819")
SAMPLES = sorted(os.path.join(SAMPLE_DIR, name) for name in os.listdir(SAMPLE_DIR))
DAY_DIR = os.path.join("2014", "08", "20140819")


def trelvo_info_program():
    path = os.environ.get("TRELVO_INFO")
    if not path:
        pytest.skip("TRELVO_INFO is not set (CTest sets it to the built trelvo_info)")
    return path


# ---------------------------------------------------------------------------------------------
# Data files


def header_line(kind="S", length=512, frequency="20.0", station="Q", date="2014-08-19",
                time="10:00:00"):
    return "!%s%dTidserier sampfrek: %s gain: 1 station: %s date: %s time: %s" % (
        kind, length, frequency, station, date, time)


def make_record(length, seed, words=(0, 0)):
    """(words, three lists of samples): integers from -2000 to 2000 that differ by seed and
    component, as the C++ fixtures make them."""
    samples = [[float((seed * 131 + c * 1009 + i * 37) % 4001 - 2000) for i in range(length)]
               for c in range(3)]
    return tuple(words), samples


def file_bytes(form, header, records, length, new_type=True):
    """Header line and records in the binary form (header ending in CR, blocks of little-endian
    16-bit words) or the text form (header ending in LF, one line of numbers per component)."""
    out = bytearray()
    if header:
        out += header.encode() + (b"\r" if form == "binary" else b"\n")
    for words, samples in records:
        for c in range(3):
            values = samples[c][:length]
            if form == "binary":
                if new_type:
                    # Unix time halves use all 16 bits: the words are written as unsigned.
                    out += struct.pack("<2H", words[0] & 0xFFFF, words[1] & 0xFFFF)
                out += struct.pack("<%dh" % length, *(int(v) for v in values))
            else:
                numbers = (["%d" % w for w in words] if new_type else []) + \
                          ["%.17g" % v for v in values]
                out += (" ".join(numbers) + "\n").encode()
    return bytes(out)


def write_file(root, name, content, packing="plain"):
    """Writes content to root/name (+ ".gz" and gzip-compressed for packing "gzip"); returns
    the path."""
    path = os.path.join(str(root), name + (".gz" if packing == "gzip" else ""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(gzip.compress(content, mtime=0) if packing == "gzip" else content)
    return path


def records_at(length, words_list, seed=1):
    return [make_record(length, seed + k, w) for k, w in enumerate(words_list)]


def minute_second_words(starts):
    """Time words (minutes, seconds from the path's hour) of records starting at these seconds."""
    return [(s // 60, s % 60) for s in starts]


# ---------------------------------------------------------------------------------------------
# trelvo_info, the reference


def run_info(*args):
    """(exit status, standard output, standard error) of trelvo_info."""
    r = subprocess.run([trelvo_info_program(), *args], capture_output=True)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


class Export:
    """trelvo_info --export of one file: microseconds since 1970 and values per sample."""

    def __init__(self, path):
        self.status, out, self.stderr = run_info("--export", path)
        lines = out.splitlines()
        rows = [line.split("\t") for line in lines[1:]] if lines else []
        self.micros = np.array([r[0].rstrip("Z") for r in rows],
                               dtype="datetime64[us]").astype(np.int64)
        self.values = np.array([[float(x) for x in r[1:4]] for r in rows],
                               dtype=np.float64).reshape(-1, 3)


def micros_of(times):
    """datetime64[ns] instants rounded to the microsecond, the export's resolution."""
    ns = times.astype("datetime64[ns]").astype(np.int64)
    return (ns + 500) // 1000


def info_lines(*args):
    """trelvo_info's lines, each as (kind, {key: text})."""
    _, out, _ = run_info(*args)
    lines = []
    for line in out.splitlines():
        kind, _, rest = line.partition(" ")
        fields = {}
        for item in rest.split(" "):
            key, _, value = item.partition("=")
            fields[key] = value
        lines.append((kind, fields))
    return lines


def library_messages(paths):
    """What the reading library writes while trelvo_info lists one path or a list of them: its
    standard error."""
    return run_info(*([paths] if isinstance(paths, str) else paths))[2]


def recording_warnings(call, *args, **kwargs):
    """(call's result, [(category, message text)] of the warnings it issued)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(*args, **kwargs)
    return result, [(w.category, str(w.message)) for w in caught]


@pytest.fixture
def day_dir(tmp_path):
    """A folder named by the archive convention (YYYY/MM/YYYYMMDD), for files whose minute and
    second time words count from the path's day."""
    path = tmp_path / DAY_DIR
    path.mkdir(parents=True)
    return path
