"""Reading trelvo data files (three-component records, text or binary, plain or gzip) into numpy.

    import trelvo
    f = trelvo.read("2014/08/20140819/Q4081920.dat")
    f.data          # (n, 3) float64: the samples as the reading library delivers them
    f.times         # (n,) datetime64[ns]: each sample's instant in UTC
    for rec in trelvo.records(path): ...   # one record at a time, for files larger than memory
    trelvo.info(paths)                      # one summary per file, as trelvo_info prints them
    trelvo.combine(paths, "day.dat")        # what combine_trelvo does
    trelvo.set_thread_budget(4)             # a program that reads on a pool of 4 threads

Reading runs in the reading library (C++) with the interpreter's lock released, so threads may
read different files at once. The library's own helper threads (inflating gzip files ahead,
scanning large text files, backing the arrays' pages) keep to one budget of busy threads for the
process, the calls running on Python threads included (set_thread_budget). A file that cannot be
read at all raises TrelvoError with the library's exact message; a file that ends on damage gives
its records before the damage, sets ended_on_damage and issues a DamageWarning; the library's
other messages are TrelvoWarnings.
"""
import collections
import datetime
import numbers
import os

import numpy as np

from . import _trelvo

__all__ = ["read", "records", "info", "combine", "FileData", "Record", "Step", "RecordIterator",
           "CombineResult", "TrelvoError", "TrelvoWarning", "DamageWarning",
           "set_thread_budget", "get_thread_budget"]

TrelvoError = _trelvo.TrelvoError
TrelvoWarning = _trelvo.TrelvoWarning
DamageWarning = _trelvo.DamageWarning

NANOSECONDS = np.dtype("datetime64[ns]")

Step = collections.namedtuple(
    "Step", "kind from_record to_record from_time to_time step size tolerance")
Step.__doc__ = """An irregular step between neighbouring records, by the library's step rule.

kind: "gap" (starts more than 2 s after the record before ends), "overlap" (more than 2 s before
it ends) or "backward" (more than one record's duration plus 2 s before it starts; a jump back
of more than 86000 s counts a day forward); from_record, to_record: indexes in the file;
from_time, to_time: the records' instants (datetime64[s]); step: seconds between them (a day
added to a jump back over midnight); size: seconds missing (gap) or repeated (overlap), that is
|step - duration of a record|; tolerance: the largest regular step, duration + 2 s."""

Record = collections.namedtuple("Record", "index time words samples times")
Record.__doc__ = """One record of a file.

index: its place in the file from 0; time: its first sample's instant (datetime64[ns]); words:
its two time words (None for old-type files, which have none); samples: (length, 3) float64;
times: (length,) datetime64[ns], each sample's instant."""

_HEADER_FIELDS = ("path", "form", "compression", "kind", "type", "length", "frequency", "gain",
                  "station", "date", "time", "path_day", "time_base")


def _path_bytes(path):
    """A path as the bytes the system uses; str, bytes and os.PathLike are accepted. A NUL
    byte raises ValueError, as open() does: the system would read the path only up to it."""
    try:
        raw = os.fsencode(path)
    except TypeError:
        raise TypeError("expected a path (str, bytes or os.PathLike), not %s"
                        % type(path).__name__) from None
    if b"\0" in raw:
        raise ValueError("embedded null byte")
    return raw


def _path_list(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        return [paths]
    try:
        return list(paths)
    except TypeError:
        raise TypeError("expected a path or a list of paths, not %s"
                        % type(paths).__name__) from None


def _seconds(value, name):
    """An instant in UTC as seconds since 1970, from what trelvo_plot accepts (text:
    2014-08-19T10:00:00Z, 2014-08-19T10:00:00.25Z, 2014-08-19, 1408442400, 1408442400.25),
    a datetime (a naive one is taken as UTC, as numpy's datetime64 is), a numpy datetime64 or a
    number of seconds."""
    if isinstance(value, bytes):
        value = value.decode("ascii", "replace")
    if isinstance(value, str):
        try:
            return _trelvo.parse_utc_text(value)
        except ValueError:
            raise ValueError("%s: not a UTC instant: %r (2014-08-19T10:00:00Z, "
                             "2014-08-19T10:00:00.25Z, 2014-08-19 or seconds since 1970)"
                             % (name, value)) from None
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        since = value - datetime.datetime(1970, 1, 1)
        return since.days * 86400.0 + since.seconds + since.microseconds / 1e6
    if isinstance(value, datetime.date):
        return (value - datetime.date(1970, 1, 1)).days * 86400.0
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            raise ValueError("%s: NaT is not an instant" % name)
        return int(value.astype("datetime64[ns]").astype(np.int64)) / 1e9
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        seconds = float(value)
        if seconds != seconds:
            raise ValueError("%s: NaN is not an instant" % name)
        return seconds
    raise TypeError("%s: expected text, a datetime, a numpy datetime64 or seconds, not %s"
                    % (name, type(value).__name__))


def _instant_seconds(seconds):
    return None if seconds is None else np.datetime64(seconds, "s")


class FileData:
    """What trelvo.read returns: the header fields, the samples with their instants, the records
    and the irregular steps between them.

    Header fields: path, form ("binary" or "text"), compression ("plain" or "gzip"), kind ("S":
    time words are minutes and seconds, "U": halves of a Unix time, None: old type without time
    words), type ("FT_NEW" or "FT_OLD"), length (samples per record and component), frequency
    (Hz), gain, station (one letter or None), date and time (the header's texts or None),
    path_day (the day the path names, datetime64[D], or None) and time_base (seconds the path's
    half-hour slot adds to minute/second time words).

    data: (n, 3) float64 (or the dtype read asked for), row i holds sample i of components 0, 1
    and 2. times: (n,) datetime64[ns], built on first use, each sample's instant: its record's
    instant plus index / frequency; records
    of old-type files count on from the first record; without a usable frequency every sample
    carries its record's instant; NaT where an instant lies beyond the years 1678 to 2261.
    record_times: (r,) datetime64[ns], each record's first sample's instant; record_index: (r,)
    int64, each record's index in the file; time_words: (r, 2) int32 (None for old-type files).
    steps: list of Step between neighbouring records returned (empty when steps_checked is False:
    old-type files and files without a usable frequency cannot be checked). ended_on_damage:
    the file ended on damage (damage_message says how); every record before it is here.
    """

    __slots__ = _HEADER_FIELDS + ("data", "_times", "record_times", "record_index", "time_words",
                                  "steps", "steps_checked", "ended_on_damage", "damage_message",
                                  "_instants", "_first_instant")

    def __init__(self, fields, path):
        for key in _HEADER_FIELDS:
            setattr(self, key, fields[key])
        self.path = path
        self.path_day = _day(fields["path_day"])
        self.data = fields["data"]
        self._times = None if fields["times"] is None else fields["times"].view(NANOSECONDS)
        self._instants = fields["instants"]
        self._first_instant = fields["first_instant"]
        self.record_times = fields["record_times"].view(NANOSECONDS)
        self.record_index = fields["record_index"]
        self.time_words = fields["words"] if fields["type"] == "FT_NEW" else None
        self.steps = [_step(*s) for s in fields["steps"]]
        self.steps_checked = fields["steps_checked"]
        self.ended_on_damage = fields["ended_on_damage"]
        self.damage_message = fields["damage_message"]

    @property
    def times(self):
        """(n,) datetime64[ns]: each sample's instant, built on first use from the records'
        instants and the rate, by the same rule as the reader's."""
        if self._times is None:
            self._times = _trelvo.sample_times(
                self.length, self.frequency, self.type == "FT_NEW", self._first_instant,
                self._instants, self.record_index).view(NANOSECONDS)
        return self._times

    @property
    def records(self):
        """Number of records returned."""
        return len(self.record_index)

    def dataframe(self):
        """The samples as a pandas DataFrame: columns c0, c1, c2, indexed by time_utc."""
        import pandas as pd
        return pd.DataFrame(self.data, columns=["c0", "c1", "c2"],
                            index=pd.DatetimeIndex(self.times, name="time_utc"), copy=False)

    def __repr__(self):
        return ("<trelvo.FileData %r: %s %s, station %s, %g Hz, %d records, %d samples%s>"
                % (self.path, self.form, self.compression, self.station, self.frequency,
                   self.records, len(self.data), ", damaged" if self.ended_on_damage else ""))


def _day(path_day):
    return None if path_day is None else np.datetime64(path_day // 86400, "D")


def _step(kind, from_record, to_record, from_instant, to_instant, step, size, tolerance):
    return Step(kind, from_record, to_record, np.datetime64(from_instant, "s"),
                np.datetime64(to_instant, "s"), step, size, tolerance)


def read(path, *, start=None, end=None, dtype="float64"):
    """Reads the records of one data file into numpy arrays; returns a FileData.

    dtype: the type of data: "float64" (the default), "float32", "int32" or "int16" (or the
    numpy types). Whole numbers are taken toward zero; a value the type cannot hold (out of its
    range, or not a number) raises OverflowError naming the file, never wraps. The samples'
    instants (times) are built on first use.

    start, end: keep only the records that overlap [start, end), as trelvo_plot draws them;
    each is text (2014-08-19T10:00:00Z, 2014-08-19T10:00:00.25Z, 2014-08-19, 1408442400.25),
    a datetime (naive ones are UTC), a numpy datetime64 or seconds since 1970. The whole file is
    read either way. Raises TrelvoError when the file cannot be opened or recognised.
    """
    raw = _path_bytes(path)
    t0 = None if start is None else _seconds(start, "start")
    t1 = None if end is None else _seconds(end, "end")
    if t0 is not None and t1 is not None and not t0 < t1:
        raise ValueError("start must come before end")
    fields = _trelvo.read_file(raw, t0, t1, np.dtype(dtype).name, False)
    return FileData(fields, os.fspath(path))


class RecordIterator:
    """The records of one file, one at a time (trelvo.records). It holds one open reader, which
    it releases after the last record, on close(), at the end of a with block, or when it is
    dropped. The header fields (form, frequency, ...) are attributes, as on FileData;
    ended_on_damage tells, once the records are exhausted, whether the file ended on damage (a
    DamageWarning was then issued)."""

    def __init__(self, path):
        self._reader = _trelvo.RecordReader(_path_bytes(path))
        header = self._reader.header
        for key in _HEADER_FIELDS:
            setattr(self, key, header[key])
        self.path = os.fspath(path)
        self.path_day = _day(header["path_day"])

    @property
    def ended_on_damage(self):
        return self._reader.ended_on_damage

    @property
    def closed(self):
        return self._reader.closed

    def __iter__(self):
        return self

    def __next__(self):
        got = self._reader.next()
        if got is None:
            raise StopIteration
        index, first, words, samples, times = got
        return Record(index, np.int64(first).view(NANOSECONDS), words, samples,
                      times.view(NANOSECONDS))

    def close(self):
        """Releases the reader; iteration ends."""
        self._reader.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<trelvo.RecordIterator %r%s>" % (self.path, ", closed" if self.closed else "")


def records(path):
    """An iterator of the file's records (Record: index, time, words, samples, times), read one
    at a time, in constant memory. Opening happens now: TrelvoError when the file cannot be
    opened or recognised."""
    return RecordIterator(path)


def info(paths):
    """What trelvo_info's line tells of each file, as one dict per file, in order.

    paths: one path or a list of them. Keys: path, status ("ok", "damaged" or "failed"), message
    (the library's report for a damaged or failed file, else None), form, compression, kind,
    type, length, frequency, gain, station, date, time, records, first and last (the first and
    last record's instants, datetime64[s]), duration (seconds from the earliest record's instant
    to the end of the latest), recorded (seconds of samples: records x record duration),
    path_day (datetime64[D]), time_base (seconds), gaps, overlaps, backward (irregular steps
    inside the file). None where trelvo_info prints "-". A damaged file also issues a
    DamageWarning, a failed one a TrelvoWarning; no exception for either.
    """
    items = _path_list(paths)
    summaries = _trelvo.summarize([_path_bytes(p) for p in items])
    out = []
    for given, s in zip(items, summaries):
        out.append({
            "path": os.fspath(given),
            "status": s["status"],
            "message": s["message"],
            **{key: s[key] for key in ("form", "compression", "kind", "type", "length",
                                       "frequency", "gain", "station", "date", "time",
                                       "records")},
            "first": _instant_seconds(s["first"]),
            "last": _instant_seconds(s["last"]),
            "duration": s["duration"],
            "recorded": s["recorded"],
            "path_day": _day(s["path_day"]),
            "time_base": s["time_base"],
            "gaps": s["gaps"],
            "overlaps": s["overlaps"],
            "backward": s["backward"],
        })
    return out


CombineResult = collections.namedtuple("CombineResult", "ok output messages damaged")
CombineResult.__doc__ = """What trelvo.combine did.

ok: every input was read to a clean end and everything written (combine_trelvo's exit status 0);
output: the path written; messages: every message of the run, in order, as combine_trelvo writes
them to standard error ("File: ... Type:..." naming each input, gap reports, warnings, damage);
damaged: the inputs whose reading ended on damage."""


def combine(inputs, out, *, sort=False, dedupe=False, start=None, end=None, unix_time=False):
    """Joins the records of inputs (one path or a list, in order) into the binary data file out,
    as combine_trelvo does; returns a CombineResult.

    sort: records in order of their instant across all inputs; dedupe: a record whose instant
    was already written for the same station and frequency is dropped; start, end: only records
    that overlap [start, end) (the spellings trelvo.read takes); unix_time: header kind U and
    every record's time words the halves of its Unix instant. These options need inputs with time
    words. Raises TrelvoError with the tool's message when an input cannot be opened or
    recognised (before anything is written), when out is an input or cannot be opened, when an
    option cannot apply to an input, or when a write fails. A damaged input gives its records
    before the damage and a DamageWarning, and ok is False; other messages are TrelvoWarnings
    (the "File:" lines naming the inputs and dedupe's "Summary:" line only go to messages).
    """
    items = [_path_bytes(p) for p in _path_list(inputs)]
    t0 = None if start is None else _seconds(start, "start")
    t1 = None if end is None else _seconds(end, "end")
    if t0 is not None and t1 is not None and not t0 < t1:
        raise ValueError("start must come before end")
    result = _trelvo.combine(items, _path_bytes(out), bool(sort), bool(dedupe), t0, t1,
                             bool(unix_time))
    return CombineResult(result["ok"], os.fspath(out), result["messages"], result["damaged"])


_MAX_BUDGET = 2 ** 32 - 1


def set_thread_budget(threads):
    """Sets how many threads may be busy at once in this process: the calls of this module
    running at the same time (on Python threads, each releasing the interpreter's lock) plus the
    helper threads the library starts for them, which start only while the sum is below the
    budget (otherwise their work is done on the calling thread, with the same results). A
    program that reads on a pool of n threads sets n, so that the library adds no thread to
    them. threads: a number from 1 up, or None (or 0) for the default, the processors this
    process may run on. Process-wide; helpers already running keep their slots until they end.
    """
    if threads is None:
        threads = 0
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads must be an int or None, not %s" % type(threads).__name__)
    if not 0 <= threads <= _MAX_BUDGET:
        raise ValueError("threads must be from 1 to %d, or None for the default" % _MAX_BUDGET)
    _trelvo.set_thread_budget(int(threads))


def get_thread_budget():
    """The budget of busy threads in force (see set_thread_budget): what was set, or the
    processors this process may run on."""
    return _trelvo.get_thread_budget()
