#!/usr/bin/python3
"""Per-station-day statistics over an archive of trelvo data files, computed with Dask.

    station_day_stats.py [--scheduler ADDRESS | --workers N] [--csv OUT] ARCHIVE

ARCHIVE is a folder in the archive layout YYYY/MM/YYYYMMDD/sYMMDDTT.ext (s: the station letter,
TT: the half-hour slot; .dat or .dat.gz, binary or text). Each station's day is one task: a
worker reads it with trelvo.read_day (the archive's own rule: one file per half-hour slot, the
previous day's late files lent, only the day's samples kept, steps between files by the
library's step rule) and only the statistics travel back: per station and day, the files read,
failed and damaged, records, samples, first and last record instant, the gaps, overlaps and
backward steps (inside files and between them), and per component the mean, standard deviation,
minimum and maximum of the samples.

Without --scheduler the script starts a local cluster of N worker processes (default 2). With
--scheduler tcp://HOST:8786 it runs on that cluster instead, unchanged: every worker needs the
trelvo module (installed with `cmake --install`) and the archive under the same path (a shared
file system).
"""
import argparse
import collections
import csv
import os
import re
import sys
import warnings

import numpy as np

# sYMMDDTT.dat or .dat.gz, inside a YYYYMMDD folder.
FILE_NAME = re.compile(r"^([A-Za-z])\d{5}\d{2}\.dat(\.gz)?$")
DAY_FOLDER = re.compile(r"^(\d{4})(\d{2})(\d{2})$")

COMPONENTS = ("c0", "c1", "c2")
COLUMNS = (["station", "day", "files", "failed", "damaged", "records", "samples", "first", "last",
            "gaps", "overlaps", "backward"] +
           ["%s_%s" % (c, s) for c in COMPONENTS for s in ("mean", "std", "min", "max")])


def find_files(root):
    """{(station, "YYYY-MM-DD"): [paths, sorted]} for the data files under root."""
    groups = collections.defaultdict(list)
    for folder, _, names in os.walk(root):
        day = DAY_FOLDER.match(os.path.basename(folder))
        if not day:
            continue
        for name in names:
            m = FILE_NAME.match(name)
            if m:
                groups[(m.group(1), "-".join(day.groups()))].append(os.path.join(folder, name))
    return {key: sorted(paths) for key, paths in sorted(groups.items())}


def day_stats(root, station, day, listed):
    """One station-day's statistics, as a row (a dict with the keys of COLUMNS); listed: the
    number of the day's own files, counted as failed when none can be read."""
    import trelvo
    out = {"station": station, "day": day, "files": 0, "failed": 0, "damaged": 0, "records": 0,
           "samples": 0, "first": None, "last": None, "gaps": 0, "overlaps": 0, "backward": 0}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # damage is counted below, on its flag
            data = trelvo.read_day(root, station, day, skip_unreadable=True)
    except trelvo.TrelvoError:
        data = None
    if data is None:
        # No file of the day could be read.
        out["files"] = out["failed"] = listed
        samples = np.empty((0, 3))
    else:
        out["files"] = len(data.files) + len(data.unreadable)
        out["failed"] = len(data.unreadable)
        out["damaged"] = int(data.ended_on_damage)
        out["records"] = data.records
        samples = data.data
        for step in data.steps:
            out[{"gap": "gaps", "overlap": "overlaps", "backward": "backward"}[step.kind]] += 1
        if data.records:
            out["first"] = data.record_times.min()
            out["last"] = data.record_times.max()
    out["samples"] = len(samples)
    for k, c in enumerate(COMPONENTS):
        column = samples[:, k]
        for name, f in (("mean", np.mean), ("std", np.std), ("min", np.min), ("max", np.max)):
            out[c + "_" + name] = float(f(column)) if len(column) else float("nan")
    return out


def station_day_stats(client, root):
    """The statistics of every station and day under root, one task per station-day on the
    workers of client; a list of rows (dicts with the keys of COLUMNS), by station and day."""
    groups = find_files(root)
    keys = list(groups)
    futures = client.map(day_stats, [root] * len(keys), [s for s, _ in keys],
                         [d for _, d in keys], [len(groups[k]) for k in keys], pure=False)
    return client.gather(futures)


def write_csv(rows, out):
    writer = csv.DictWriter(out, fieldnames=COLUMNS, lineterminator="\n")
    writer.writeheader()
    for r in rows:
        writer.writerow({k: repr(v) if isinstance(v, float) else
                         ("" if v is None else str(v)) for k, v in r.items()})


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("archive", help="folder in the layout YYYY/MM/YYYYMMDD/sYMMDDTT.dat[.gz]")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler, e.g. tcp://10.0.0.5:8786")
    p.add_argument("--workers", type=int, default=2,
                   help="worker processes of the local cluster started without --scheduler "
                        "(default 2)")
    p.add_argument("--csv", metavar="OUT", help="write the table to OUT (default: standard "
                                                "output)")
    args = p.parse_args()

    import contextlib
    from dask.distributed import Client, LocalCluster
    # The client is closed before the cluster it talks to (a with statement closes in reverse
    # order), so that no worker is left reporting to a scheduler that has gone.
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                             dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        rows = station_day_stats(client, args.archive)
    if args.csv:
        with open(args.csv, "w", newline="") as out:
            write_csv(rows, out)
    else:
        write_csv(rows, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
