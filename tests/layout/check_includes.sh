#!/bin/sh
# Keeps the floors apart: libraries include only themselves, tool_support the libraries, engines
# the libraries, tool_support and other engines' public headers, front ends all of those public
# headers and their own files, never another front end's. Every top-level folder with C or C++
# sources must belong to a floor, so that a new one is placed on purpose.
# Usage: check_includes.sh SOURCE-ROOT
set -eu
root=$1
cd "$root"

libraries="libtrelvo libvintu"
support="tool_support"
engines="engines/combine engines/mseed engines/index"
front_ends="combine_trelvo trelvo_info trelvo_plot trelvo_mseed trelvo_archive trelvo_serve python"
# Folders that are not part of the program: they may include what they test or measure.
outside="tests fuzz bench build examples"

library_headers="trelvo.h vintu.h"
support_headers="tool_support.h command_line.h record_ledger.h picture_file.h archive_paths.h
    archive_groups.h progress_meter.h"
engine_headers="combine_engine.h mseed_engine.h index_engine.h"

status=0
fail() {
    echo "$1" >&2
    status=1
}

# The quoted includes of the C and C++ files below a folder, as "FILE HEADER" lines.
includes_below() { # FOLDER
    find "$1" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
        while IFS= read -r file; do
            sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
                while IFS= read -r header; do
                    echo "$file $header"
                done
        done
}

# Whether HEADER lies in FOLDER (by its file name, below the folder).
own_header() { # FOLDER HEADER
    [ -n "$(find "$1" -type f -name "$(basename "$2")" -print | head -n 1)" ]
}

contains() { # WORD LIST...
    word=$1
    shift
    for w in "$@"; do
        [ "$w" = "$word" ] && return 0
    done
    return 1
}

check_floor() { # FLOOR-NAME ALLOWED-HEADERS FOLDER...
    name=$1
    allowed=$2
    shift 2
    for folder in "$@"; do
        [ -d "$folder" ] || continue
        includes_below "$folder" | while read -r file header; do
            if own_header "$folder" "$header"; then
                continue
            fi
            # shellcheck disable=SC2086
            if contains "$(basename "$header")" $allowed; then
                continue
            fi
            echo "$file: a $name includes \"$header\", which is neither its own nor a public header of a floor below"
        done
    done
}

report=$(
    check_floor "library" "" libtrelvo libvintu
    check_floor "tool_support file" "$library_headers" $support
    check_floor "engine" "$library_headers $support_headers $engine_headers" $engines
    check_floor "front end" "$library_headers $support_headers $engine_headers" $front_ends
)
[ -z "$report" ] || fail "$report"

# A library never includes the other library.
if grep -rn '#[[:space:]]*include[[:space:]]*"vintu.h"' libtrelvo >/dev/null 2>&1; then
    fail "libtrelvo includes vintu.h"
fi
if grep -rn '#[[:space:]]*include[[:space:]]*"trelvo.h"' libvintu >/dev/null 2>&1; then
    fail "libvintu includes trelvo.h"
fi

# Every folder with sources is on a floor.
for folder in */; do
    folder=${folder%/}
    if contains "$folder" $libraries $support $front_ends $outside engines; then
        continue
    fi
    # Build trees of any name (build-asan, build-tsan, ...) are not sources.
    case $folder in build*) continue ;; esac
    if [ -n "$(find "$folder" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | head -n 1)" ]; then
        fail "$folder: sources in a folder on no floor (libraries, tool_support, engines, front ends)"
    fi
done
for folder in engines/*/; do
    folder=${folder%/}
    contains "$folder" $engines || fail "$folder: an engine the floor check does not know"
done

exit $status
