#!/bin/sh
# The floor check itself: on a small tree where a front end includes another front end's header
# and an engine's private header, it must fail and name both; on the same tree mended, pass.
# Usage: catches_crossed_floors.sh CHECK-SCRIPT
set -eu
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/libtrelvo" "$tree/engines/mseed/include" "$tree/trelvo_mseed" "$tree/trelvo_archive"
printf '#include "trelvo.h"\n' >"$tree/libtrelvo/reader.cpp"
printf '\n' >"$tree/libtrelvo/trelvo.h"
printf '#include "trelvo.h"\n' >"$tree/engines/mseed/include/mseed_engine.h"
printf '#include "mseed_engine.h"\n' >"$tree/engines/mseed/mseed_packer.h"
printf '#include "mseed_engine.h"\n#include "archive_manifest.h"\n#include "mseed_packer.h"\n' \
    >"$tree/trelvo_mseed/main.cpp"
printf '\n' >"$tree/trelvo_archive/archive_manifest.h"
if report=$(sh "$check" "$tree" 2>&1); then
    echo "the check passed a front end that includes another's header" >&2
    exit 1
fi
for wanted in 'includes "archive_manifest.h"' 'includes "mseed_packer.h"'; do
    case $report in
    *"$wanted"*) ;;
    *)
        echo "the check's report lacks $wanted: $report" >&2
        exit 1
        ;;
    esac
done
printf '#include "mseed_engine.h"\n' >"$tree/trelvo_mseed/main.cpp"
sh "$check" "$tree"
