#!/bin/sh
# Renders each man page with groff, warnings on; any warning or error fails.
# Usage: check_man.sh GROFF PAGE...   (GROFF empty: groff is missing, the check is skipped)
groff=$1
shift
if [ -z "$groff" ] || [ ! -x "$groff" ]; then
    echo "SKIPPED: groff not found; install groff-base to check the man pages"
    exit 77
fi
status=0
for page in "$@"; do
    out=$("$groff" -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || status=1
    if [ -n "$out" ]; then
        printf '%s:\n%s\n' "$page" "$out"
        status=1
    fi
    # A page that renders to nothing is as broken as one with warnings.
    if [ "$("$groff" -man -Tutf8 -P-cbou "$page" 2>/dev/null | grep -c "^NAME")" -eq 0 ]; then
        echo "$page: rendered without a NAME section"
        status=1
    fi
done
exit $status
