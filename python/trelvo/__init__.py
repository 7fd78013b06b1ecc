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

import sys

from . import _build_info


def _cannot_import(what, hint):
    return ImportError(
        "trelvo: %s in %s (Python %d.%d); trelvo was built for %s (Python %s). %s"
        % (what, sys.executable, sys.version_info[0], sys.version_info[1],
           _build_info.INTERPRETER, _build_info.VERSION, hint))


try:
    import numpy as np
except ImportError:
    raise _cannot_import(
        "numpy cannot be imported",
        "Install numpy for this interpreter (Debian: apt-get install python3-numpy; a venv: pip "
        "install numpy), or run %s." % _build_info.INTERPRETER) from None

try:
    from . import _trelvo
except ImportError as failure:
    raise _cannot_import(
        "the compiled module cannot be loaded (%s)" % failure,
        "Run %s, or build for this interpreter: cmake -S . -B build "
        "-DPython3_EXECUTABLE=%s (it needs its headers, numpy and pybind11)."
        % (_build_info.INTERPRETER, sys.executable)) from None

__all__ = ["read", "read_day", "records", "info", "combine", "FileData", "Record", "Step", "RecordIterator",
           "CombineResult", "TrelvoError", "TrelvoWarning", "DamageWarning",
           "set_thread_budget", "get_thread_budget", "index"]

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
    files: the paths read (one, or several from read of a list and read_day); unreadable: the
    paths read_day(..., skip_unreadable=True) left out.
    """

    __slots__ = _HEADER_FIELDS + ("data", "_times", "record_times", "record_index", "time_words",
                                  "steps", "steps_checked", "ended_on_damage", "damage_message",
                                  "_instants", "_first_instant", "files", "record_file",
                                  "unreadable")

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
        # Read from several files (trelvo.read of a list, trelvo.read_day): their paths, in the
        # order read, and each record's place in that list.
        self.files = [path]
        self.unreadable = []
        self.record_file = np.zeros(len(self.record_index), dtype=np.int64)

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
    """Reads the records of a data file, or of a list of them, into numpy arrays; returns a
    FileData.

    dtype: the type of data: "float64" (the default), "float32", "int32" or "int16" (or the
    numpy types). Whole numbers are taken toward zero; a value the type cannot hold (out of its
    range, or not a number) raises OverflowError naming the file, never wraps. The samples'
    instants (times) are built on first use.

    start, end: keep only the records that overlap [start, end), as trelvo_plot draws them;
    each is text (2014-08-19T10:00:00Z, 2014-08-19T10:00:00.25Z, 2014-08-19, 1408442400.25),
    a datetime (naive ones are UTC), a numpy datetime64 or seconds since 1970. The whole file is
    read either way. Raises TrelvoError when a file cannot be opened or recognised.

    A list (or tuple, or other iterable) of paths gives one FileData of all their records: the
    files in order of their first record's instant in the window (files with none left out;
    ties keep the order given), their records one file after the other, and steps between
    neighbouring records inside each file and from each file's last record to the next file's
    first, by the library's step rule (from_record and to_record then count the records
    returned, 0 up). files lists the paths read, in that order, and record_file each record's
    place in it; the header fields are the first file's. The files must share station, record
    length and frequency (ValueError otherwise), as one header stands for every record.
    """
    t0 = None if start is None else _seconds(start, "start")
    t1 = None if end is None else _seconds(end, "end")
    if t0 is not None and t1 is not None and not t0 < t1:
        raise ValueError("start must come before end")
    if isinstance(path, (str, bytes, os.PathLike)):
        fields = _trelvo.read_file(_path_bytes(path), t0, t1, np.dtype(dtype).name, False)
        return FileData(fields, os.fspath(path))
    return _read_files(_path_list(path), t0, t1, dtype=dtype)


def _read_files(paths, t0, t1, keep=None, dtype="float64", skip_unreadable=False):
    """FileData of the files' records overlapping [t0, t1) (see read); keep: (from, to) in
    seconds, when only the samples whose instants lie in [from, to) are to be kept."""
    # Every path is checked before any file is read.
    raws = [_path_bytes(given) for given in paths]
    parts = []
    unreadable = []
    for given, raw in zip(paths, raws):
        try:
            one = FileData(_trelvo.read_file(raw, t0, t1, np.dtype(dtype).name, False),
                           os.fspath(given))
        except TrelvoError:
            if not skip_unreadable:
                raise
            unreadable.append(os.fspath(given))
            continue
        if one.records:
            parts.append(one)
    readable = [given for given in paths if os.fspath(given) not in unreadable]
    if not parts:
        if not readable:
            if unreadable:
                raise TrelvoError("no file could be read: " + ", ".join(unreadable))
            raise ValueError("no files to read")
        # Nothing in the window: the first file's header with no records.
        out = _read_files_empty(readable[0], t0, t1, dtype)
        out.unreadable = unreadable
        return out
    parts.sort(key=lambda f: f.record_times[0])
    first = parts[0]
    for other in parts[1:]:
        for key in ("station", "length", "frequency"):
            if getattr(other, key) != getattr(first, key):
                raise ValueError("%s: %s %r, but %s has %r; files read together share station, "
                                 "record length and frequency"
                                 % (other.path, key, getattr(other, key), first.path,
                                    getattr(first, key)))
    out = FileData.__new__(FileData)
    for key in _HEADER_FIELDS:
        setattr(out, key, getattr(first, key))
    out.files = [f.path for f in parts]
    out.unreadable = unreadable
    out.data = np.concatenate([f.data for f in parts])
    # Built now: the rule that builds them on first use reads one file's records.
    out._times = np.concatenate([f.times for f in parts])
    out._instants = None
    out._first_instant = None
    out.record_times = np.concatenate([f.record_times for f in parts])
    out.record_index = np.concatenate([f.record_index for f in parts])
    out.record_file = np.concatenate([np.full(f.records, k, dtype=np.int64)
                                      for k, f in enumerate(parts)])
    out.time_words = (None if any(f.time_words is None for f in parts)
                      else np.concatenate([f.time_words for f in parts]))
    out.steps_checked = all(f.steps_checked for f in parts)
    out.steps = []
    duration = first.length / first.frequency if first.frequency > 0 else float("inf")
    offset = 0
    for k, f in enumerate(parts):
        if out.steps_checked and k > 0:
            before = parts[k - 1]
            at = int(before.record_times[-1].astype("datetime64[s]").astype(np.int64))
            to = int(f.record_times[0].astype("datetime64[s]").astype(np.int64))
            kind, step, size, tolerance = _trelvo.classify_step(at, to, duration)
            if kind != "continuous":
                out.steps.append(Step(kind, offset - 1, offset, np.datetime64(at, "s"),
                                      np.datetime64(to, "s"), step, size, tolerance))
        # A step inside a file names records by their index in it; here by place.
        place = {int(index): offset + n for n, index in enumerate(f.record_index)}
        for s in f.steps:
            out.steps.append(s._replace(from_record=place[s.from_record],
                                        to_record=place[s.to_record]))
        offset += f.records
    damaged = [f for f in parts if f.ended_on_damage]
    out.ended_on_damage = bool(damaged)
    out.damage_message = damaged[0].damage_message if damaged else None
    if keep is not None:
        _keep_samples(out, *keep)
    return out


def _read_files_empty(given, t0, t1, dtype="float64"):
    out = FileData(_trelvo.read_file(_path_bytes(given), t0, t1, np.dtype(dtype).name, False),
                   os.fspath(given))
    out.files = []
    return out


def _keep_samples(f, start, end):
    """Cuts f to the samples whose instants lie in [start, end) seconds: the arrays of samples
    by sample, the records to those that keep one, steps to those between records kept."""
    t0 = np.datetime64(int(round(start * 1e9)), "ns")
    t1 = np.datetime64(int(round(end * 1e9)), "ns")
    inside = (f.times >= t0) & (f.times < t1)
    n = f.length
    per_record = inside.reshape(-1, n).any(axis=1) if n else np.zeros(0, dtype=bool)
    f.data = f.data[inside]
    f._times = f.times[inside]
    place = np.cumsum(per_record) - 1
    f.steps = [s._replace(from_record=int(place[s.from_record]),
                          to_record=int(place[s.to_record]))
               for s in f.steps if per_record[s.from_record] and per_record[s.to_record]]
    f.record_times = f.record_times[per_record]
    f.record_index = f.record_index[per_record]
    f.record_file = f.record_file[per_record]
    if f.time_words is not None:
        f.time_words = f.time_words[per_record]


def _day_number(day):
    """Days since 1970-01-01 of a day given as text "YYYY-MM-DD", a date or a datetime64."""
    if isinstance(day, bytes):
        day = day.decode("ascii", "replace")
    if isinstance(day, datetime.datetime):
        day = day.date()
    if isinstance(day, datetime.date):
        return (day - datetime.date(1970, 1, 1)).days
    if isinstance(day, np.datetime64):
        return int(day.astype("datetime64[D]").astype(np.int64))
    if isinstance(day, str):
        try:
            return (datetime.date.fromisoformat(day) - datetime.date(1970, 1, 1)).days
        except ValueError:
            raise ValueError("day: not a day YYYY-MM-DD: %r" % day) from None
    raise TypeError("day: expected text YYYY-MM-DD, a date or a numpy datetime64, not %s"
                    % type(day).__name__)


def _day_folder(root, days):
    civil = datetime.date(1970, 1, 1) + datetime.timedelta(days=days)
    return os.path.join(root, "%04d" % civil.year, "%02d" % civil.month,
                        "%04d%02d%02d" % (civil.year, civil.month, civil.day))


def read_day(root, station, day, *, skip_unreadable=False):
    """Reads one station's UTC day from an archive laid out as trelvo_archive reads it
    (ROOT/YYYY/MM/YYYYMMDD/sYMMDDTT.ext); returns a FileData as read of a list gives it.

    The day's inputs are trelvo_archive's: the files whose path the library dates to that day
    and whose name is the station's, one per half-hour slot, and before them the station's files
    of the previous day from slot 46 (23:00) on, whose records may run past midnight. Only the
    samples whose instants lie in the day are kept. station: the one-letter name prefix; day:
    "YYYY-MM-DD", a date or a numpy datetime64. ValueError when no file reaches the day.

    A file that cannot be opened or recognised raises TrelvoError, unless skip_unreadable: then
    it is left out and named in the result's unreadable list (TrelvoError only when no file of
    the day can be read).
    """
    if isinstance(station, bytes):
        station = station.decode("ascii", "replace")
    if not isinstance(station, str) or len(station) != 1:
        raise ValueError("station: one character, as the files' names begin")
    days = _day_number(day)
    root = os.fsdecode(root)
    paths = []
    for d in (days - 1, days):
        folder = _day_folder(root, d)
        try:
            names = sorted(os.listdir(folder))
        except FileNotFoundError:
            continue
        paths += [os.path.join(folder, name) for name in names]
    inputs, _ = _trelvo.day_inputs(paths, station, days)
    if not inputs:
        raise ValueError("no file of station %s reaches %s under %s"
                         % (station, np.datetime64(days, "D"), root))
    start = days * 86400.0
    return _read_files(inputs, start, start + 86400.0, keep=(start, start + 86400.0),
                       skip_unreadable=skip_unreadable)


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
    inside the file). None where trelvo_info prints "-". A damaged or failed file is told by its
    row alone (status and message): no warning and no exception, so that
    warnings.simplefilter("error", trelvo.DamageWarning) still gives every row.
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


# The station-day columns of index() and their types; then the metrics, per channel.
_INDEX_DAY_COLUMNS = [("station", "U1"), ("day", "datetime64[D]"), ("channel", "i1"),
                      ("files", "i8"), ("borrowed", "i8"), ("records", "i8"),
                      ("frequency", "f8"), ("status", "U7")]
_INDEX_METRIC_COLUMNS = [("percent_availability", "f8"), ("num_gaps", "i8"), ("max_gap", "f8"),
                         ("num_overlaps", "i8"), ("sample_min", "f8"), ("sample_max", "f8"),
                         ("sample_mean", "f8"), ("sample_rms", "f8"), ("sample_unique", "i8"),
                         ("num_clipped", "i8"), ("num_spikes", "i8")]


def index(path):
    """The station-day rows of an archive index (trelvo_archive --index), one per station-day
    and channel with the day's metrics: a pandas DataFrame when pandas is installed, otherwise
    a numpy structured array. path is the index file or the archive root holding
    .trelvo-index.sqlite. Opened read-only: it may be read while trelvo_archive updates it.
    Unknown values (the sample metrics of a day without samples, a day without rate) are NaN.
    Raises TrelvoError when it cannot be read or holds another schema version."""
    import sqlite3
    from urllib.parse import quote

    _path_bytes(path)
    path = os.fspath(path)
    if os.path.isdir(path):
        path = os.path.join(path, ".trelvo-index.sqlite")
    if not os.path.isfile(path):
        raise TrelvoError("no index at %s" % path)
    columns = _INDEX_DAY_COLUMNS + _INDEX_METRIC_COLUMNS
    try:
        db = sqlite3.connect("file:%s?mode=ro" % quote(os.path.abspath(path)), uri=True,
                             timeout=10)
        try:
            version = db.execute("SELECT version FROM schema_version").fetchone()
            if version is None or version[0] != 1:
                raise TrelvoError("index %s has schema version %s; this module reads version 1"
                                  % (path, None if version is None else version[0]))
            rows = db.execute(
                "SELECT d.station, d.day, m.channel, d.files, d.borrowed, d.records, "
                "d.frequency, d.status, " + ", ".join("m." + n for n, _ in _INDEX_METRIC_COLUMNS)
                + " FROM station_days d JOIN metrics m ON m.station = d.station AND m.day = d.day"
                " ORDER BY d.day, d.station, m.channel").fetchall()
        finally:
            db.close()
    except sqlite3.Error as e:
        raise TrelvoError("can't read index %s: %s" % (path, e)) from None
    dtype = np.dtype([(n, "f8" if t == "datetime64[D]" else t) for n, t in columns])
    array = np.array([tuple(np.nan if v is None else v for v in r) for r in rows], dtype=dtype)
    result = np.empty(len(rows), dtype=np.dtype(columns))
    for name, _ in columns:
        result[name] = array[name]
    try:
        import pandas
    except ImportError:
        return result
    return pandas.DataFrame(result)
