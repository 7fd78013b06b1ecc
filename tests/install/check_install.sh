#!/bin/sh
# Installs the build tree into a temporary prefix, checks what lies there, and builds a small
# program against the installed libraries, once with pkg-config and once with CMake.
# Usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR CXX CC CXXFLAGS CFLAGS LDFLAGS
# (the flags of the build, so that a sanitizer build links its consumers the same way)
set -eu
cmake=$1 build=$2 source=$3 libdir=$4 cxx=$5 cc=$6 cxxflags=$7 cflags=$8 ldflags=$9

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
samples=$source/examples/2014/08/20140819

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}

for f in bin/combine_trelvo bin/trelvo_info bin/trelvo_plot bin/trelvo_mseed \
    "$libdir/libtrelvo.a" "$libdir/libvintu.a" include/trelvo.h include/vintu.h \
    "$libdir/pkgconfig/trelvo.pc" "$libdir/pkgconfig/vintu.pc" \
    "$libdir/cmake/trelvo/trelvoConfig.cmake" "$libdir/cmake/trelvo/trelvoConfigVersion.cmake" \
    "$libdir/cmake/trelvo/trelvoTargets.cmake" \
    share/man/man1/combine_trelvo.1 share/man/man1/trelvo_info.1 share/man/man1/trelvo_plot.1 \
    share/man/man1/trelvo_mseed.1 share/bash-completion/completions/trelvo_mseed \
    bin/trelvo_archive share/man/man1/trelvo_archive.1 \
    share/bash-completion/completions/trelvo_archive \
    share/man/man3/trelvo.3 share/bash-completion/completions/trelvo_info \
    share/bash-completion/completions/combine_trelvo share/bash-completion/completions/trelvo_plot; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

# The installed tools run on their own.
"$prefix/bin/trelvo_info" "$samples"/* > "$work/info.out"
grep -q '^total files=4 ok=4 damaged=0 failed=0 records=32 ' "$work/info.out" ||
    fail "installed trelvo_info: $(cat "$work/info.out")"
"$prefix/bin/combine_trelvo" --out "$work/day.dat" "$samples"/* 2> /dev/null ||
    fail "installed combine_trelvo"
"$prefix/bin/trelvo_plot" --out "$work/day.png" --width 400 --height 300 "$samples"/* ||
    fail "installed trelvo_plot"
[ "$(head -c 4 "$work/day.png" | tail -c 3)" = PNG ] || fail "installed trelvo_plot: no PNG written"
"$prefix/bin/trelvo_mseed" --out "$work/day.mseed" "$samples"/* || fail "installed trelvo_mseed"
# A miniSEED 2 data record opens with its sequence number and the quality D.
[ "$(head -c 7 "$work/day.mseed")" = 000001D ] || fail "installed trelvo_mseed: no miniSEED written"

# trelvo_archive combines the samples' day as combine_trelvo --unix-time does, and its plan runs
# the combine_trelvo installed beside it.
"$prefix/bin/combine_trelvo" --unix-time --out "$work/day-unix.dat" "$samples"/* 2> /dev/null ||
    fail "installed combine_trelvo --unix-time"
"$prefix/bin/trelvo_archive" --out "$work/days" "$source/examples" > "$work/archive.out" ||
    fail "installed trelvo_archive: $(cat "$work/archive.out")"
cmp -s "$work/days/2014/08/20140819/Q140819.dat" "$work/day-unix.dat" ||
    fail "installed trelvo_archive: the day differs from combine_trelvo's"
"$prefix/bin/trelvo_archive" --force --out "$work/days" --plan "$work/plan" "$source/examples" \
    > /dev/null || fail "installed trelvo_archive --plan"
grep -qF "'$prefix/bin/combine_trelvo'" "$work/plan" ||
    fail "installed trelvo_archive: the plan does not run the installed combine_trelvo"

# The program: counts the records of the files named on its command line.
mkdir "$work/consumer"
cat > "$work/consumer/count.cpp" <<'PROGRAM'
#include <cstdio>
#include <memory>
#include "trelvo.h"
#include "vintu.h"
int main(int argc, char** argv) {
    long records = 0;
    for (int i = get_first_unused_mark(argc, argv, 1); i != 0; i = get_first_unused_mark(argc, argv, i + 1)) {
        Trelvo::TRELVO_arguments a; a.m_quiet = true;
        for (std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(argv[i], &a)); r->getdata() != -1;) ++records;
    }
    std::printf("%ld records\n", records);
}
PROGRAM

check_count() { # PROGRAM HOW
    got=$("$1" "$samples"/*) || fail "$2: the program failed"
    [ "$got" = "32 records" ] || fail "$2: got '$got'"
}

# pkg-config, from the installed .pc files alone.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
command -v pkg-config > /dev/null || fail "pkg-config not found (Debian package pkg-config)"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $cxxflags $(pkg-config --cflags trelvo vintu) "$work/consumer/count.cpp" \
    -o "$work/count_pc" $ldflags $(pkg-config --libs trelvo vintu) || fail "build with pkg-config"
check_count "$work/count_pc" pkg-config

# The option library from C, through its own .pc file.
cat > "$work/consumer/flag.c" <<'PROGRAM'
#include <stdio.h>
#include "vintu.h"
int main(int argc, char **argv) {
    printf("%d\n", get_option(argc, argv, "verbose", 1, 0));
    return 0;
}
PROGRAM
# shellcheck disable=SC2046,SC2086
"$cc" $cflags $(pkg-config --cflags vintu) "$work/consumer/flag.c" -o "$work/flag_c" \
    $ldflags $(pkg-config --libs vintu) || fail "build a C program with pkg-config"
[ "$("$work/flag_c" --verbose)" = 1 ] || fail "C program: wrong answer"

# CMake, from the installed package alone.
cat > "$work/consumer/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(consumer CXX)
find_package(trelvo 0.3 REQUIRED)
add_executable(count count.cpp)
target_link_libraries(count PRIVATE trelvo::trelvo trelvo::vintu)
PROJECT
"$cmake" -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure with find_package"; }
"$cmake" --build "$work/consumer-build" > "$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "build with find_package"; }
check_count "$work/consumer-build/count" CMake

echo "installed into $prefix: tools, libraries, headers, pkg-config and CMake files, man pages, completion"
