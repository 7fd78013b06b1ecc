# Developer entry points. demo, check, build and asan run ./build.sh, which needs no make and
# installs missing Debian packages first (as root); the others build on top of it.
BUILD ?= build
ASAN_BUILD ?= build-asan
# Empty: build.sh takes one job per processor, as memory allows.
JOBS ?=
ENTRY = BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) sh ./build.sh

.PHONY: all deps build demo check asan tsan memcheck fuzz bench clean

all: build

deps:
	@sh scripts/install-deps

build:
	@$(ENTRY) build

demo:
	@$(ENTRY) demo

check:
	@$(ENTRY) check

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@$(ENTRY) asan

# The tests that read on several threads, under ThreadSanitizer.
tsan:
	@$(ENTRY) tsan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# The end-to-end suites with every run of a tool under valgrind memcheck: any invalid access
# or leak fails the test.
memcheck: build
	@command -v valgrind >/dev/null || sh scripts/install-deps valgrind
	cd $(BUILD) && TRELVO_TOOL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible" \
	    ctest --output-on-failure -j$(or $(JOBS),2) -L cli

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@command -v clang++ >/dev/null || sh scripts/install-deps clang libclang-rt-dev
	fuzz/run $(FUZZ_SECONDS)

# Speed and memory against cat and gzip -dc (see bench/run --help); never fails on a timing.
bench: deps
	bench/run $(BENCH_ARGS)
