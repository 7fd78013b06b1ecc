# Entry points over CMake. `make demo` runs the tool on the bundled samples; `make check`
# builds and runs every test. Both install missing Debian packages first (as root).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= 2
SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=all

.PHONY: all deps build demo check asan memcheck fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	@scripts/demo $(BUILD)

check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_C_FLAGS="$(SANITIZE)" -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# The end-to-end suites with every run of a tool under valgrind memcheck: any invalid access
# or leak fails the test.
memcheck: build
	@command -v valgrind >/dev/null || scripts/install-deps valgrind
	cd $(BUILD) && TRELVO_TOOL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible" \
	    ctest --output-on-failure -j$(JOBS) -L cli

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@command -v clang++ >/dev/null || scripts/install-deps clang libclang-rt-dev
	fuzz/run $(FUZZ_SECONDS)

# Speed and memory against cat and gzip -dc (see bench/run --help); never fails on a timing.
bench: deps
	bench/run $(BENCH_ARGS)
