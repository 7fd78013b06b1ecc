#!/bin/sh
# Entry point that needs nothing but a POSIX shell: installs the missing Debian packages, then
# configures and builds with CMake and runs the demo, the tests or the sanitizer tests.
set -eu
cd "$(dirname "$0")"
build=${BUILD:-build}
asan_build=${ASAN_BUILD:-build-asan}
tsan_build=${TSAN_BUILD:-build-tsan}
# Parallel jobs: one per processor the build may run on, as far as memory allows (a sanitizer
# build's compilers take up to about 1.5 GB each).
default_jobs() {
    n=$(nproc 2>/dev/null || echo 2)
    kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
    if [ -n "$kb" ] && [ $((kb / 1500000)) -lt "$n" ]; then
        n=$((kb / 1500000))
    fi
    [ "$n" -ge 1 ] || n=1
    echo "$n"
}
jobs=${JOBS:-$(default_jobs)}
# Tests run at most 8 at a time: the servers' and the slow clients' tests keep time.
test_jobs=$jobs
[ "$test_jobs" -le 8 ] || test_jobs=8
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all"
tsan="-fsanitize=thread -g -O1"

usage() {
    cat >&2 <<'TEXT'
Usage: sh ./build.sh demo|check|asan|tsan|build|install [PREFIX]
  demo   builds combine_trelvo alone and combines the bundled samples under examples/
  check  builds everything and runs every test (installs nothing)
  install [PREFIX]  builds, installs into PREFIX ($HOME/.local; /usr/local for root) and
         prints the lines that put it on PATH, MANPATH, PKG_CONFIG_PATH and PYTHONPATH
  asan   every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
  tsan   the tests that read on several threads, built with ThreadSanitizer
  build  builds everything
BUILD (build), ASAN_BUILD (build-asan) and JOBS (the processors, as memory allows) choose the
build folders and parallel jobs (tests: at most 8 at a time).
TEXT
}

# Configures FOLDER with every part on; options are always named, so that a folder the demo
# configured without tests gets them back.
configure_all() { # FOLDER CMAKE-ARGUMENT...
    folder=$1
    shift
    cmake -S . -B "$folder" -DTRELVO_BUILD_TESTS=ON -DTRELVO_BUILD_BENCH=ON "$@"
}

# The value of a CMake cache entry of FOLDER, or DEFAULT when it is unset or empty.
cache_value() { # FOLDER NAME DEFAULT
    value=$(sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null | head -n 1)
    printf '%s\n' "${value:-$3}"
}

case ${1:-} in
install)
    if [ -n "${2:-}" ]; then
        prefix=$2
    elif [ "$(id -u)" = 0 ]; then
        # root installs for every user, where Debian's own tools and man look already.
        prefix=/usr/local
    else
        prefix=$HOME/.local
    fi
    case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
    # A folder configured before keeps its settings; a new one is configured as for check.
    if [ ! -f "$build/CMakeCache.txt" ]; then
        sh scripts/install-deps
        configure_all "$build" -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build "$build" -j"$jobs" >&2
    cmake --install "$build" --prefix "$prefix" >&2
    libdir=$(cache_value "$build" CMAKE_INSTALL_LIBDIR lib)
    mandir=$(cache_value "$build" CMAKE_INSTALL_MANDIR share/man)
    bindir=$(cache_value "$build" CMAKE_INSTALL_BINDIR bin)
    pythondir=$(cache_value "$build" TRELVO_PYTHON_INSTALL_DIR "")
    echo "# trelvo is installed in $prefix; add these lines to your shell profile (~/.profile):"
    echo "export PATH=\"$prefix/$bindir:\$PATH\""
    # The trailing ':' keeps man's own search path after this one.
    echo "export MANPATH=\"$prefix/$mandir:\${MANPATH:-}\""
    echo "export PKG_CONFIG_PATH=\"$prefix/$libdir/pkgconfig\${PKG_CONFIG_PATH:+:\$PKG_CONFIG_PATH}\""
    if [ -n "$pythondir" ] && [ -d "$prefix/$pythondir/trelvo" ]; then
        echo "export PYTHONPATH=\"$prefix/$pythondir\${PYTHONPATH:+:\$PYTHONPATH}\""
    fi
    ;;
demo)
    # Without tests and benchmarks the build needs neither GoogleTest nor cairo, and the first
    # result shows after compiling the library and one tool.
    sh scripts/install-deps --demo
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRELVO_BUILD_TESTS=OFF \
        -DTRELVO_BUILD_BENCH=OFF
    cmake --build "$build" -j"$jobs" --target combine_trelvo
    sh scripts/demo "$build"
    ;;
check)
    sh scripts/install-deps
    # The server's page is tested with seisplotjs bundled (npm ci from its lock file) when npm's
    # registry answers; otherwise the page goes without it and its browser tests say why they skip.
    bundle=ON
    if ! timeout 60 npm ping > /dev/null 2>&1; then
        bundle=OFF
        echo "Note: npm's registry cannot be reached: trelvo_serve's page is built without" \
            "seisplotjs and its browser tests are skipped" >&2
    fi
    configure_all "$build" -DCMAKE_BUILD_TYPE=Release -DTRELVO_SERVE_BUNDLE=$bundle
    cmake --build "$build" -j"$jobs"
    ctest --test-dir "$build" --output-on-failure -j"$test_jobs"
    ;;
asan)
    sh scripts/install-deps
    configure_all "$asan_build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$sanitize" \
        -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
    cmake --build "$asan_build" -j"$jobs"
    # The plain run's test times, where there is one, let the longest tests start first here too.
    costs=Testing/Temporary/CTestCostData.txt
    if [ -f "$build/$costs" ] && [ ! -f "$asan_build/$costs" ]; then
        mkdir -p "$asan_build/Testing/Temporary"
        cp "$build/$costs" "$asan_build/$costs"
    fi
    ctest --test-dir "$asan_build" --output-on-failure -j"$test_jobs"
    ;;
tsan)
    # Only the tests that run readers on threads: the rest is single-threaded. Tests are listed
    # when they run, not at build time, so that the build never runs an instrumented binary.
    sh scripts/install-deps
    configure_all "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$tsan" \
        -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
    cmake --build "$tsan_build" -j"$jobs" --target test_threads test_messages \
        test_inflate_differential test_block_writer test_combine_run test_text_parse_ahead \
        test_text_reader_ahead test_thread_budget test_mseed_pipeline test_archive_threads
    # Death tests are left out: they end the process on purpose, gzip read-ahead thread and all.
    ctest --test-dir "$tsan_build" --output-on-failure -j"$test_jobs" \
        -R "^(Threads|MessageSink|ThreadMessageSink|TimeZone|InflateDifferential|Writing/BlockWriter|BlockWriterBudget|CombineRun|TextParseAhead|ParseAhead\.|ThreadBudget|Table/ThreadBudget|Cases/Pipeline\.|Budgets/PipelineBudget|PipelineBudget|PipelineFailure|RunInOrder)" \
        -E "^ParseAhead\..*TextHeaderLine\."
    ;;
build)
    sh scripts/install-deps
    configure_all "$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j"$jobs"
    ;;
*)
    usage
    exit 2
    ;;
esac
