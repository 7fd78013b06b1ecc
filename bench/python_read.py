#!/usr/bin/python3
"""Benchmark of the Python module: trelvo.read of a generated text data file against
numpy.loadtxt and pandas.read_csv of the same values, with time and peak memory.

    bench/python_read.py [--build DIR] [--size-mb 600] [--runs 3] [--reference-runs 1]
                         [--skip numpy.loadtxt] [--with-dates] [--no-build]

The input comes from make_bench_input (text form, integer samples, 512-sample records at 20 Hz,
as bench/run makes it). The same values go to the references as tab-separated text made by
`trelvo_info --export`: its three value columns for numpy.loadtxt and pandas.read_csv, and, with
--with-dates, the whole export (a UTC time per sample, parsed to datetime64) for pandas.read_csv
with dates, the way to read such files from Python before the module (slow, and about 9 x its
arrays in memory: some 14 GB for 600 MB of input). Each reading runs in a fresh interpreter;
its time covers the call alone, its peak is the process's high-water resident size (VmHWM),
and its growth that peak less the resident size before the call (the interpreter and its
imports), both compared with the bytes of the arrays it returns; its processor time is shown
too, as the machine may be shared. Every reader must find the same column sums.
Targets: trelvo.read at least 6 x faster than pandas.read_csv (10 x with dtype="int16"), its
growth at most 1.5 x its arrays. The per-sample times are not asked for (they are built on first
use), so neither the time nor the arrays count them.
Exit status 1 when a command fails or the readers disagree, never because of a timing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1 << 20
SPEED_TARGET = 6.0    # pandas.read_csv / trelvo.read at least
INT16_TARGET = 10.0   # pandas.read_csv / trelvo.read with dtype="int16" at least
MEMORY_TARGET = 1.5   # trelvo.read's peak / its arrays at most

# What each reader runs in its own interpreter: the timed call, then, untimed, `result` (the
# arrays it returned) and `sums` (the three column sums of the values).
READERS = {
    "trelvo.read": (
        "import trelvo",
        "d = trelvo.read(PATH)",
        "result = [d.data, d.record_times, d.record_index, d.time_words]; "
        "sums = d.data.sum(axis=0)"),
    "trelvo.read int16": (
        "import trelvo",
        "d = trelvo.read(PATH, dtype='int16')",
        "result = [d.data, d.record_times, d.record_index, d.time_words]; "
        "sums = d.data.sum(axis=0, dtype='float64')"),
    "numpy.loadtxt": (
        "import numpy as np",
        "a = np.loadtxt(PATH, delimiter='\\t', skiprows=1)",
        "result = [a]; sums = a.sum(axis=0)"),
    "pandas.read_csv": (
        "import pandas as pd",
        "f = pd.read_csv(PATH, sep='\\t')",
        "result = [f[c].to_numpy() for c in f.columns]; sums = f.sum(axis=0).to_numpy()"),
    "pandas-times": (
        "import pandas as pd",
        "f = pd.read_csv(PATH, sep='\\t', parse_dates=['time_utc'])",
        "result = [f[c].to_numpy() for c in f.columns]; "
        "sums = f[['c0', 'c1', 'c2']].sum(axis=0).to_numpy()"),
}
LABELS = {"pandas-times": "pandas.read_csv, dates"}

CHILD = r"""
import sys, time
%s
import numpy as np

def status(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1]) * 1024
PATH = sys.argv[1]
before = status('VmRSS')
start = time.perf_counter()
cpu = time.process_time()
%s
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu
peak = status('VmHWM')
%s
arrays = sum(a.nbytes for a in result if a is not None)
print(seconds, cpu, before, peak, arrays, len(result[0]),
      *('%%r' %% float(s) for s in sums))
"""


class Failure(Exception):
    """A command failed or the readers disagree."""


def log(text):
    print(text, file=sys.stderr, flush=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", metavar="DIR",
                   help="build tree with the module (default <repo>/build-bench, configured as "
                        "Release when missing)")
    p.add_argument("--no-build", action="store_true",
                   help="use the build tree as it is, build nothing")
    p.add_argument("--size-mb", type=float, default=600.0,
                   help="size of the generated text input in MB of 2^20 bytes (default 600)")
    p.add_argument("--runs", type=int, default=3, help="timed runs of trelvo.read (default 3)")
    p.add_argument("--reference-runs", type=int, default=1,
                   help="timed runs of each reference reader (default 1)")
    p.add_argument("--skip", default="",
                   help="comma-separated readers to leave out: numpy.loadtxt, pandas.read_csv")
    p.add_argument("--with-dates", action="store_true",
                   help="also pandas.read_csv of the export with its times parsed (slow, memory "
                        "hungry)")
    p.add_argument("--jobs", type=int, default=2, help="build jobs (default 2)")
    a = p.parse_args()
    a.skip = [s for s in a.skip.split(",") if s]
    bad = [s for s in a.skip if s not in ("numpy.loadtxt", "pandas.read_csv")]
    if not a.with_dates:
        a.skip.append("pandas-times")
    if bad or a.runs < 1 or a.reference_runs < 1 or a.size_mb <= 0:
        p.error("bad --skip %s, or --runs / --reference-runs < 1, or --size-mb <= 0" % bad)
    return a


def cache_value(build, key):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def build_tree(args):
    build = os.path.abspath(args.build or os.path.join(REPO, "build-bench"))
    if not args.no_build:
        targets = ["_trelvo", "trelvo_info", "make_bench_input"]
        commands = [["cmake", "--build", build, "-j%d" % args.jobs, "--target", *targets]]
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            commands.insert(0, ["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"])
        log("building %s in %s ..." % (", ".join(targets), build))
        for cmd in commands:
            if subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode != 0:
                raise Failure("build failed: %s" % " ".join(cmd))
    paths = {
        "module": os.path.join(build, "python"),
        "trelvo_info": os.path.join(build, "trelvo_info", "trelvo_info"),
        "make_bench_input": os.path.join(build, "bench", "make_bench_input"),
        "python": cache_value(build, "Python3_EXECUTABLE") or "/usr/bin/python3",
    }
    if not os.path.isdir(os.path.join(paths["module"], "trelvo")):
        raise Failure("the module is not built in %s (are pybind11 and python3-dev there?)"
                      % build)
    for name in ("trelvo_info", "make_bench_input"):
        if not os.access(paths[name], os.X_OK):
            raise Failure("%s not built: %s" % (name, paths[name]))
    return build, paths


def make_inputs(paths, size_mb, tmp, with_dates):
    data = os.path.join(tmp, "input.dat")
    log("generating %s (text, integer samples, %g MB) ..." % (data, size_mb))
    r = subprocess.run([paths["make_bench_input"], "--form", "text", "--samples", "integer",
                        "--size-mb", repr(size_mb), "--out", data], capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise Failure("make_bench_input failed: %s" % r.stderr.strip())
    export = os.path.join(tmp, "export.tsv")
    values = os.path.join(tmp, "values.tsv")
    log("writing the same values with trelvo_info --export ...")
    # The whole export (three times the size) is kept only when it is read itself.
    info = subprocess.Popen([paths["trelvo_info"], "--export", data], stdout=subprocess.PIPE)
    tee = None
    source = info.stdout
    if with_dates:
        tee = subprocess.Popen(["tee", export], stdin=info.stdout, stdout=subprocess.PIPE)
        source = tee.stdout
    with open(values, "wb") as out:
        cut = subprocess.run(["cut", "-f2-"], stdin=source, stdout=out)
    info.stdout.close()
    if info.wait() != 0 or cut.returncode != 0 or (tee is not None and tee.wait() != 0):
        raise Failure("trelvo_info --export | cut failed on %s" % data)
    # Written pages reach the disk before the timing, and every input is in the page cache.
    os.sync()
    inputs = [data, values] + ([export] if with_dates else [])
    for path in inputs:
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
    return {"trelvo.read": data, "trelvo.read int16": data, "numpy.loadtxt": values, "pandas.read_csv": values,
            "pandas-times": export}


def run_reader(paths, name, path):
    imports, call, after = READERS[name]
    env = dict(os.environ, PYTHONPATH=paths["module"])
    r = subprocess.run([paths["python"], "-c", CHILD % (imports, call, after), path],
                       capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise Failure("%s failed: %s" % (name, r.stderr.strip()[-2000:]))
    f = r.stdout.split()
    return {"seconds": float(f[0]), "cpu": float(f[1]), "before": int(f[2]), "peak": int(f[3]),
            "arrays": int(f[4]), "rows": int(f[5]), "sums": [float(x) for x in f[6:9]]}


def main():
    args = parse_args()
    tmp = None
    try:
        build, paths = build_tree(args)
        tmp = tempfile.mkdtemp(prefix="trelvo-pybench.")
        inputs = make_inputs(paths, args.size_mb, tmp, args.with_dates)
        names = [n for n in READERS if n not in args.skip]
        results = {name: [] for name in names}
        runs = {name: args.runs if name.startswith("trelvo.read") else args.reference_runs
                for name in names}
        log("timing %s, alternating, %d rounds ..." % (" / ".join(names), max(runs.values())))
        for k in range(max(runs.values())):
            for name in names:
                if k < runs[name]:
                    results[name].append(run_reader(paths, name, inputs[name]))
                    log("  %-16s run %d: %.2f s" % (name, k + 1, results[name][-1]["seconds"]))
        base = results["trelvo.read"][0]
        for name, rs in results.items():
            for r in rs:
                if (r["rows"], r["sums"]) != (base["rows"], base["sums"]):
                    raise Failure("%s disagrees: %d rows, sums %s; trelvo.read: %d rows, sums %s"
                                  % (name, r["rows"], r["sums"], base["rows"], base["sums"]))
        report(args, build, paths, inputs, results)
    except Failure as e:
        print("bench/python_read.py: FAILED: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)
    return 0


def report(args, build, paths, inputs, results):
    med = {n: statistics.median(r["seconds"] for r in rs) for n, rs in results.items()}
    cpu = {n: statistics.median(r["cpu"] for r in rs) for n, rs in results.items()}
    mine = med["trelvo.read"]
    r0 = results["trelvo.read"][0]
    print("python:   %s; build %s (%s)" % (paths["python"], build,
                                           cache_value(build, "CMAKE_BUILD_TYPE") or "?"))
    print("input:    %.0f MB text (%d samples of 3 components); values as text: %.0f MB%s" % (
        os.path.getsize(inputs["trelvo.read"]) / MB, r0["rows"],
        os.path.getsize(inputs["numpy.loadtxt"]) / MB,
        ", with times: %.0f MB" % (os.path.getsize(inputs["pandas-times"]) / MB)
        if "pandas-times" in results else ""))
    print("load:     %s (load average at the end)" % " ".join("%.2f" % x
                                                         for x in os.getloadavg()))
    print("time: median of the call alone (trelvo.read %d runs, others %d, alternating); peak: "
          "VmHWM of the reading process;" % (args.runs, args.reference_runs))
    print("cpu: processor time of the reading process's threads during the call (median);")
    print("peak / arrays: that peak over the bytes of the arrays returned; growth: the peak less"
          " the resident size")
    print("before the call (the interpreter and its imports)")
    print()
    head = ("reader", "input", "s", "x trelvo.read", "cpu s", "arrays MB", "peak MB",
            "peak / arrays", "growth / arrays", "target", "result")
    rows = []
    for name, rs in results.items():
        peak = max(r["peak"] for r in rs)
        arrays = rs[0]["arrays"]
        ratio = med[name] / mine
        growth = max(r["peak"] - r["before"] for r in rs)
        if name.startswith("trelvo.read"):
            target, ok = "growth <= %.1f x arrays" % MEMORY_TARGET, \
                growth <= MEMORY_TARGET * arrays
        elif name == "pandas.read_csv":
            target, ok = "trelvo.read >= %g x faster" % SPEED_TARGET, ratio >= SPEED_TARGET
            if "trelvo.read int16" in med:
                faster = med[name] / med["trelvo.read int16"]
                target += "; int16: %.1f x, >= %g x" % (faster, INT16_TARGET)
                ok = ok and faster >= INT16_TARGET
        else:
            target, ok = "", None
        rows.append((LABELS.get(name, name), os.path.basename(inputs[name]),
                     "%.2f" % med[name], "%.1f" % ratio, "%.2f" % cpu[name],
                     "%.0f" % (arrays / MB),
                     "%.0f" % (peak / MB), "%.2f" % (peak / arrays),
                     "%.2f" % (growth / arrays), target,
                     "" if ok is None else ("pass" if ok else "miss")))
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    for line in [head, ["-" * w for w in widths]] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip())


if __name__ == "__main__":
    sys.exit(main())
