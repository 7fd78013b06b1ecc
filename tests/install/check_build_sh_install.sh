#!/bin/sh
# sh ./build.sh install PREFIX on an already built tree: installs into PREFIX and prints shell
# lines with which a tool runs from PATH, man finds its page, pkg-config the library and Python
# imports trelvo, all from PREFIX.
# Usage: check_build_sh_install.sh SOURCE-DIR BUILD-DIR [python]
# With "python", the package is imported with the interpreter the build's module is for.
set -u
source_dir=$1
build_dir=$2
python=
if [ "${3:-}" = python ]; then
    python=$(sed -n 's/^INTERPRETER = "\(.*\)"$/\1/p' "$build_dir/python/trelvo/_build_info.py")
    [ -n "$python" ] || { echo "no interpreter in $build_dir/python/trelvo/_build_info.py" >&2; exit 1; }
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() {
    echo "$1" >&2
    status=1
}

if ! lines=$(BUILD=$build_dir sh "$source_dir/build.sh" install "$prefix" 2>"$prefix.log"); then
    cat "$prefix.log" >&2
    rm -f "$prefix.log"
    echo "build.sh install failed" >&2
    exit 1
fi
rm -f "$prefix.log"
for variable in PATH MANPATH PKG_CONFIG_PATH; do
    printf '%s\n' "$lines" | grep -q "^export $variable=\"$prefix/" ||
        fail "no line for $variable into $prefix: $lines"
done
(
    # As a fresh login would: the profile's lines over a plain environment.
    PATH=/usr/bin:/bin
    unset MANPATH PKG_CONFIG_PATH PYTHONPATH
    eval "$lines"
    [ "$(command -v trelvo_info)" = "$prefix/bin/trelvo_info" ] ||
        { echo "trelvo_info on PATH: $(command -v trelvo_info)"; exit 1; }
    trelvo_info "$source_dir/examples/2014/08/20140819/Q4081920.dat" | grep -q '^total files=1 ok=1 ' ||
        { echo "the installed trelvo_info does not run"; exit 1; }
    page=$(man -w trelvo_info 2>&1)
    [ "${page#"$prefix/"}" != "$page" ] || { echo "man finds trelvo_info at: $page"; exit 1; }
    [ -n "$(man -M "$prefix/share/man" -w trelvo 3 2>/dev/null)" ] ||
        { echo "man -M does not find trelvo(3)"; exit 1; }
    libs=$(pkg-config --libs trelvo) || { echo "pkg-config does not find trelvo"; exit 1; }
    case $libs in *"-L$prefix/"*) ;; *) echo "pkg-config trelvo: $libs"; exit 1 ;; esac
    if [ -n "$python" ]; then
        printf '%s\n' "$lines" | grep -q "^export PYTHONPATH=\"$prefix/" ||
            { echo "no PYTHONPATH line"; exit 1; }
        where=$(cd / && "$python" -c 'import trelvo; print(trelvo.__file__)') ||
            { echo "python cannot import trelvo"; exit 1; }
        [ "${where#"$prefix/"}" != "$where" ] || { echo "trelvo imported from $where"; exit 1; }
    fi
) || status=1
exit $status
