#!/bin/sh
# Checks that every option a tool's --help names is in its man page and its bash completion.
# Usage: check_options_agree.sh TOOL MAN_PAGE COMPLETION_FILE
set -u
tool=$1
man=$2
completion=$3
name=${tool##*/}
status=0
options=$("$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
completed=$(sed -n "/^_$name()/,/^}/p" "$completion")
for option in $options; do
    man_form=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "$man_form\\([^a-z-]\\|\$\\)" "$man" || { echo "$option: not in $man"; status=1; }
    printf '%s\n' "$completed" | grep -q -- "$option\\([^a-z-]\\|\$\\)" ||
        { echo "$option: not completed for $name"; status=1; }
done
[ -n "$options" ] || { echo "$tool --help names no option"; status=1; }
exit $status
