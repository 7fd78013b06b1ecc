#!/bin/bash
# Loads the bash completion and completes a few command lines as bash would.
# Usage: check_completion.sh COMPLETION_FILE
set -u
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/2014/08/20140819"
touch "$work/2014/08/20140819/Q4081920.dat" "$work/2014/08/20140819/Q4081921.dat.gz"
cd "$work"
status=0

# expect WANT FUNCTION WORD...: completes the last word of the command line.
expect() {
    local want=$1 function=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function"
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$want" ]; then
        echo "completing '$*': got '$got', want '$want'"
        status=1
    fi
}

expect "--gaps" _trelvo_info trelvo_info --g
expect "--records" _trelvo_info trelvo_info --gaps --r
expect "--export --end" _trelvo_info trelvo_info --e
expect "" _trelvo_info trelvo_info --export --start 2014/08/20140819/Q
expect "2014/08/20140819/Q4081920.dat 2014/08/20140819/Q4081921.dat.gz" \
    _trelvo_info trelvo_info --gaps 2014/08/20140819/Q
expect "--out" _combine_trelvo combine_trelvo --o
expect "--progress" _combine_trelvo combine_trelvo --out day.dat --pr
expect "2014/08/20140819/Q4081921.dat.gz" _combine_trelvo combine_trelvo --out x 2014/08/20140819/Q4081921
expect "--height --help" _trelvo_plot trelvo_plot --h
expect "--start" _trelvo_plot trelvo_plot --out day.png --st
expect "--out" _trelvo_plot trelvo_plot --width 900 --o
expect "2014/08/20140819/Q4081920.dat 2014/08/20140819/Q4081921.dat.gz" \
    _trelvo_plot trelvo_plot --out day.png --start 2014-08-19 2014/08/20140819/Q
# After an option that takes a size or an instant, file names would be wrong.
expect "" _trelvo_plot trelvo_plot --width 2014
expect "" _trelvo_plot trelvo_plot --out day.png --end 2014
expect "--sds --station --start" _trelvo_mseed trelvo_mseed --s
expect "" _trelvo_mseed trelvo_mseed --sds archive --end 2014
expect "--record-length" _trelvo_mseed trelvo_mseed --out x.mseed --rec
expect "steim2 steim1" _trelvo_mseed trelvo_mseed --out x.mseed --encoding st
expect "512 4096" _trelvo_mseed trelvo_mseed --record-length ""
expect "2014" _trelvo_mseed trelvo_mseed --sds 20
expect "" _trelvo_mseed trelvo_mseed --station Q
expect "2014/08/20140819/Q4081920.dat 2014/08/20140819/Q4081921.dat.gz" \
    _trelvo_mseed trelvo_mseed --sds archive --encoding int16 2014/08/20140819/Q
expect "--sds --stations --sort --slurm-option --slurm-throttle --slurm-array-max --shade" _trelvo_archive trelvo_archive --s
expect "--index --index-file" _trelvo_archive trelvo_archive --ind
expect "--metrics --metrics-format" _trelvo_archive trelvo_archive --me
expect "csv json" _trelvo_archive trelvo_archive --metrics --metrics-format ""
expect "num_spikes" _trelvo_archive trelvo_archive --availability a.png --shade num_s
expect "2014" _trelvo_archive trelvo_archive --sds 20
expect "steim2 steim1" _trelvo_archive trelvo_archive --sds sds --encoding st
expect "" _trelvo_archive trelvo_archive --sds sds --network N
expect "--plan --plan-slurm" _trelvo_archive trelvo_archive --out days --pl
expect "--prune --progress" _trelvo_archive trelvo_archive --out days --pr
expect "--availability --availability-lines" _trelvo_archive trelvo_archive --av
# Folders for the output and the archive's root, nothing after a day or a number.
expect "2014" _trelvo_archive trelvo_archive --out 20
expect "2014/08" _trelvo_archive trelvo_archive --out days 2014/0
expect "" _trelvo_archive trelvo_archive --from 2014
expect "" _trelvo_archive trelvo_archive --jobs 2
expect "2014/08/20140819/Q4081920.dat 2014/08/20140819/Q4081921.dat.gz" \
    _trelvo_archive trelvo_archive --availability 2014/08/20140819/Q
for tool in trelvo_info combine_trelvo trelvo_plot trelvo_mseed trelvo_archive; do
    [ "$(complete -p "$tool")" = "complete -F _$tool $tool" ] || { echo "$tool not registered"; status=1; }
done
exit $status
