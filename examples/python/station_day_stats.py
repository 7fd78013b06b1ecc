#!/usr/bin/python3
"""Per-station-day statistics over an archive of trelvo data files, computed with Dask.

    station_day_stats.py [--scheduler ADDRESS | --workers N] [--csv OUT] ARCHIVE

ARCHIVE is a folder in the archive layout YYYY/MM/YYYYMMDD/sYMMDDTT.ext (s: the station letter,
TT: the half-hour slot; .dat or .dat.gz, binary or text). Every file is read on a Dask worker
(trelvo.read, the samples stay on the worker); the partial statistics of the files of one
station and day are merged on a worker too, and only the results travel back: per station and
day, the files read, failed and damaged, records, samples, first and last record instant, the
irregular steps inside the files, and per component the mean, standard deviation, minimum and
maximum of the samples.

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


def file_stats(path):
    """The statistics of one file that merge with others: counts, per-component mean and sum of
    squared deviations (merged by Chan's rule), extremes, first and last instants."""
    import trelvo
    part = {"files": 1, "failed": 0, "damaged": 0, "records": 0, "samples": 0, "first": None,
            "last": None, "gaps": 0, "overlaps": 0, "backward": 0,
            "mean": np.zeros(3), "m2": np.zeros(3), "min": np.full(3, np.inf),
            "max": np.full(3, -np.inf)}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # damage is counted below, on its flag
            data = trelvo.read(path)
    except trelvo.TrelvoError:
        part["failed"] = 1
        return part
    part["damaged"] = int(data.ended_on_damage)
    part["records"] = data.records
    part["samples"] = len(data.data)
    for step in data.steps:
        part[{"gap": "gaps", "overlap": "overlaps", "backward": "backward"}[step.kind]] += 1
    if len(data.data):
        part["mean"] = data.data.mean(axis=0)
        part["m2"] = ((data.data - part["mean"]) ** 2).sum(axis=0)
        part["min"] = data.data.min(axis=0)
        part["max"] = data.data.max(axis=0)
        part["first"] = data.record_times.min()
        part["last"] = data.record_times.max()
    return part


def merge(*parts):
    """One station-day's statistics from its files' parts."""
    total = dict(parts[0])
    for p in parts[1:]:
        n, m = total["samples"], p["samples"]
        if m:
            delta = p["mean"] - total["mean"]
            total["mean"] = total["mean"] + delta * (m / (n + m))
            total["m2"] = total["m2"] + p["m2"] + delta ** 2 * (n * m / (n + m))
            total["min"] = np.minimum(total["min"], p["min"])
            total["max"] = np.maximum(total["max"], p["max"])
            total["first"] = p["first"] if total["first"] is None else min(total["first"],
                                                                           p["first"])
            total["last"] = p["last"] if total["last"] is None else max(total["last"], p["last"])
        for key in ("files", "failed", "damaged", "records", "samples", "gaps", "overlaps",
                    "backward"):
            total[key] += p[key]
    return total


def row(station, day, total):
    """A result as a flat dict with the keys of COLUMNS."""
    n = total["samples"]
    out = {"station": station, "day": day}
    for key in ("files", "failed", "damaged", "records", "samples", "first", "last", "gaps",
                "overlaps", "backward"):
        out[key] = total[key]
    std = np.sqrt(total["m2"] / n) if n else np.full(3, np.nan)
    for k, c in enumerate(COMPONENTS):
        out[c + "_mean"] = float(total["mean"][k]) if n else float("nan")
        out[c + "_std"] = float(std[k])
        out[c + "_min"] = float(total["min"][k]) if n else float("nan")
        out[c + "_max"] = float(total["max"][k]) if n else float("nan")
    return out


def station_day_stats(client, root):
    """The statistics of every station and day under root, computed on the workers of client;
    a list of rows (dicts with the keys of COLUMNS), by station and day."""
    groups = find_files(root)
    paths = [p for files in groups.values() for p in files]
    parts = dict(zip(paths, client.map(file_stats, paths, pure=False)))
    merged = {key: client.submit(merge, *[parts[p] for p in files], pure=False)
              for key, files in groups.items()}
    results = client.gather(merged)
    return [row(station, day, results[(station, day)]) for station, day in groups]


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
