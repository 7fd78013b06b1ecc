#!/bin/bash
# Times trelvo_plot on a generated day of 20 Hz data (48 half-hour files, 1,728,000 samples per
# component) and reports wall time and peak memory of each run (/usr/bin/time).
#
#   bench/plot_bench.sh [--build DIR] [--runs N] [--keep DIR]
#
# Without --build it configures and builds trelvo_plot in <repo>/build-bench (Release); with
# --build it uses that tree as it is. The day is written to a temporary folder, removed at the
# end unless --keep names a folder to leave it (and the pictures) in.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=""
runs=3
keep=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--keep DIR]" >&2; exit 2 ;;
    esac
done
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }

if [ -z "$build" ]; then
    build=$repo/build-bench
    echo "building trelvo_plot in $build (Release) ..." >&2
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$build" -j2 --target trelvo_plot > /dev/null
fi
tool=$build/trelvo_plot/trelvo_plot
[ -x "$tool" ] || { echo "$0: not built: $tool" >&2; exit 1; }

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    work=$(cd "$keep" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/plot-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# The day: one continuous stream of 512-sample records (25.6 s) cut into the half-hour files
# of the naming convention, each record in the file of the slot it starts in. Two tones of
# microseism, noise and a few decaying local events; binary form, and the same as gzip text.
echo "generating a day of 20 Hz data in $work ..." >&2
python3 - "$work" <<'EOF'
import array, gzip, math, os, random, sys

root = sys.argv[1]
bin_dir = os.path.join(root, "binary", "2014", "08", "20140819")
txt_dir = os.path.join(root, "text", "2014", "08", "20140819")
os.makedirs(bin_dir, exist_ok=True)
os.makedirs(txt_dir, exist_ok=True)
rate, length = 20.0, 512
records = math.ceil(86400 * rate / length)
rng = random.Random(20140819)
events = [(rng.uniform(0, 86400), rng.uniform(300, 6000), rng.uniform(3, 15)) for _ in range(12)]
files = {}
for k in range(records):
    start = k * length / rate
    slot = int(start // 1800)
    if slot not in files:
        clock = "%02d:%02d:00" % (slot // 2, slot % 2 * 30)
        header = ("!S512Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: %s"
                  % clock)
        name = "Q40819%02d.dat" % slot
        files[slot] = (open(os.path.join(bin_dir, name), "wb"),
                       gzip.open(os.path.join(txt_dir, name + ".gz"), "wt", compresslevel=1))
        files[slot][0].write((header + "\r").encode())
        files[slot][1].write(header + "\n")
    words = int(start) - slot // 2 * 3600
    minute, second = words // 60, words % 60
    active = [e for e in events if e[0] - 60 < start < e[0] + 120]
    for c in range(3):
        scale = (1.0, 0.8, 0.5)[c]
        values = array.array("h")
        for i in range(length):
            t = start + i / rate
            v = scale * (300 * math.sin(1.13 * t + c) + 120 * math.sin(1.95 * t + 2 * c))
            v += 25 * (rng.random() + rng.random() - 1.0)
            for at, amp, decay in active:
                if t >= at:
                    v += amp * math.exp(-(t - at) / decay) * math.sin(12.0 * (t - at) + c)
            values.append(max(-32767, min(32767, int(v))))
        files[slot][0].write(array.array("h", [minute, second]).tobytes() + values.tobytes())
        files[slot][1].write("%d %d %s\n" % (minute, second, " ".join(map(str, values))))
for b, t in files.values():
    b.close()
    t.close()
print("records %d per component %d samples, files %d" % (records, records * length, len(files)),
      file=sys.stderr)
EOF

day=2014-08-19
bins=("$work"/binary/2014/08/20140819/Q40819*.dat)
txts=("$work"/text/2014/08/20140819/Q40819*.dat.gz)
size() { du -sh "$1" | cut -f1; }
echo
echo "trelvo_plot on one day of 20 Hz data: ${#bins[@]} half-hour files, 1,728,000 samples per"
echo "component; binary $(size "$work/binary"), gzip text $(size "$work/text"). Wall time and peak"
echo "resident size of each of $runs runs (/usr/bin/time -f '%e s %M KiB'); 900 x 600 unless said."
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo

# case label, then the arguments after the tool
run_case() {
    local label=$1
    shift
    printf '%-46s' "$label"
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e s %M KiB' -o "$work/time.txt" "$tool" "$@" 2> "$work/err.txt" ||
            { echo; echo "FAILED: $tool $*" >&2; cat "$work/err.txt" >&2; exit 1; }
        printf '  %s' "$(cat "$work/time.txt")"
    done
    echo
}

range=(--start ${day}T00:00:00Z --end ${day}T23:59:59.9Z)
run_case "binary, range from the records (2 passes)" --out "$work/day.png" --width 900 --height 600 "${bins[@]}"
run_case "binary, --start/--end (1 pass)" --out "$work/day1.png" --width 900 --height 600 "${range[@]}" "${bins[@]}"
run_case "binary, 1 pass, the first file only" --out "$work/one.png" --width 900 --height 600 "${range[@]}" "${bins[0]}"
run_case "binary, 1 pass, 3000 x 1200" --out "$work/wide.png" --width 3000 --height 1200 "${range[@]}" "${bins[@]}"
run_case "binary, 1 pass, SVG" --out "$work/day.svg" --width 900 --height 600 "${range[@]}" "${bins[@]}"
run_case "binary, 1 pass, PDF" --out "$work/day.pdf" --width 900 --height 600 "${range[@]}" "${bins[@]}"
run_case "gzip text, range from the records (2 passes)" --out "$work/text.png" --width 900 --height 600 "${txts[@]}"
run_case "gzip text, --start/--end (1 pass)" --out "$work/text1.png" --width 900 --height 600 "${range[@]}" "${txts[@]}"
cmp -s "$work/day.png" "$work/text.png" && echo "binary and text pictures: identical" ||
    echo "binary and text pictures differ"
