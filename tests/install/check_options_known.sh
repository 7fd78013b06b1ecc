#!/bin/sh
# Checks, with no list of options of its own, that every option a tool's parser knows is named
# in its --help, its man page and its bash completion, and that --help and the completion name
# no option the parser refuses. The candidates are the option-like words compiled into the tool
# and those its texts name; the parser tells which it knows: an unknown one is refused as
# "unknown option --WORD" (or, by combine_trelvo, taken for an input that cannot be opened).
# Usage: check_options_known.sh TOOL MAN_PAGE COMPLETION_FILE [--help-exempt]
set -u
tool=$(cd "$(dirname "$1")" && pwd)/${1##*/}
man=$2
completion=$3
help_exempt=${4:-}
name=${tool##*/}
status=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

help_text=$("$tool" --help 2>&1)
completed=$(sed -n "/^_$name()/,/^}/p" "$completion")
[ -n "$completed" ] || { echo "no completion function _$name in $completion"; exit 1; }
documented=$(printf '%s\n%s\n' "$help_text" "$completed" | grep -o -- '--[a-z][a-z0-9-]*' |
    sed 's/^--//')
candidates=$( (strings -n 2 "$tool" | grep -E '^[a-z][a-z0-9-]{1,30}$'
    printf '%s\n' "$documented") | sort -u)

# Whether the parser knows --WORD: run in an empty folder, so that nothing is read or written
# outside it, with "--out x" before and after it, so that a tool that needs an output gets far
# enough to judge the word wherever its parser looks (--out itself is tried alone).
refuses() { # WORD ARGUMENTS...
    word=$1
    shift
    refusal=$(cd "$scratch" && timeout 20 "$tool" "$@" </dev/null 2>&1 >/dev/null)
    case $refusal in
    *"unknown option --$word"* | *"Can't open --$word"*) return 0 ;;
    esac
    return 1
}
knows() { # WORD
    if [ "$1" = out ]; then
        ! refuses out --out
    else
        ! refuses "$1" "--$1" --out x && ! refuses "$1" --out x "--$1"
    fi
}

# A word in TEXT as an option: "--WORD" not followed by a letter, digit or '-'.
names() { # WORD TEXT
    printf '%s\n' "$2" | grep -q -- "--$1\\([^a-z0-9-]\\|\$\\)"
}

known=
for word in $candidates; do
    knows "$word" && known="$known $word"
done
[ -n "$known" ] || { echo "$name: the parser knows no option"; exit 1; }
man_text=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$man")
for word in $known; do
    if [ "$help_exempt" != --help-exempt ]; then
        names "$word" "$help_text" || { echo "--$word: known to $name, not in its --help"; status=1; }
    fi
    names "$word" "$man_text" || { echo "--$word: known to $name, not in $man"; status=1; }
    names "$word" "$completed" || { echo "--$word: known to $name, not completed"; status=1; }
done
for word in $(printf '%s\n' "$documented" | sort -u); do
    case " $known " in
    *" $word "*) ;;
    *)
        if [ "$help_exempt" = --help-exempt ] && ! names "$word" "$completed"; then
            continue
        fi
        echo "--$word: named in $name's --help or completion, unknown to its parser"
        status=1
        ;;
    esac
done
exit $status
