#!/bin/sh
# Fails when a C or C++ source of the project differs from the root .clang-format; skipped
# (CTest status 77) where clang-format is not installed.
# Usage: check_format.sh SOURCE_ROOT
set -e
root=$1
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format not found: formatting not checked (scripts/install-deps installs it)"
    exit 77
fi
cd "$root"
# The project's own sources, whether or not the tree is a git checkout; build trees excluded.
files=$(find libtrelvo libvintu tool_support engines combine_trelvo trelvo_info trelvo_plot trelvo_mseed \
    trelvo_archive tests fuzz bench examples python -name '*.cpp' -o -name '*.h' -o -name '*.c' \
    2>/dev/null | sort)
# shellcheck disable=SC2086 # one word per file; no source name holds a blank
clang-format --dry-run -Werror $files
echo "$(echo "$files" | wc -l) files formatted as .clang-format says"
