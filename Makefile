# Thin wrapper over the CMake presets. `make demo` and `make test` set up a
# fresh machine themselves (scripts/install-deps.sh).
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CTEST_ARGS ?=
# Fuzzing: seconds per target and targets run at once. `make fuzz` is the
# long local run; `make fuzz-smoke` is CI's short one plus the regression
# replay.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 4
FUZZ_SMOKE_SECONDS ?= 30
FUZZ_SMOKE_JOBS ?= 2

.PHONY: all deps deps-arm64 build build-arm64 build-asan build-clang build-fuzz build-tsan test test-arm64 test-asan test-clang test-tsan fuzz fuzz-smoke demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# The aarch64 cross build: the setup adds the arm64 architecture, the cross
# compiler, the arm64 libraries and qemu-user, and never removes a package.
deps-arm64: deps
	@scripts/install-deps.sh --arm64

build-arm64: deps-arm64
	@cmake --preset arm64 >/dev/null
	@cmake --build --preset arm64 -j $(JOBS)

build-clang: deps
	@cmake --preset clang >/dev/null
	@cmake --build --preset clang -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

build-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

test: build
	@ctest --preset default -j $(JOBS) $(CTEST_ARGS)

# The aarch64 build's tests under qemu-aarch64: ctest starts each test
# program through it, and the tests start the programs they run through it
# too. The version line names the JSON kernel the emulated CPU got.
test-arm64: build-arm64
	@qemu-aarch64 build/arm64/velto --version
	@ctest --preset arm64 -j $(JOBS) $(CTEST_ARGS)

test-clang: build-clang
	@ctest --preset clang -j $(JOBS) $(CTEST_ARGS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

# The cross-thread tests under ThreadSanitizer: the C API's command queue and
# the runtime's Post, each fed from several threads, the player's frame
# writer, and the live listener's thread beside the loop (in the test and in
# the program it runs).
TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1
export TSAN_OPTIONS
test-tsan: build-tsan
	@build/tsan/tests/velto_tests_capi_queue --gtest_brief=1
	@build/tsan/tests/robust/velto_tests_threads --gtest_brief=1
	@build/tsan/tests/velto_tests_frames --gtest_brief=1
	@build/tsan/tests/live/velto_tests_live --gtest_brief=1

fuzz: build-fuzz
	@scripts/fuzz.sh -t $(FUZZ_SECONDS) -j $(FUZZ_JOBS)

fuzz-smoke: build-fuzz
	@scripts/fuzz.sh -t $(FUZZ_SMOKE_SECONDS) -j $(FUZZ_SMOKE_JOBS)

demo: build
	@scripts/demo.sh build/default

bench: build
	@for b in build/default/bench/*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" $(BENCH_ARGS) || exit 1; fi; \
	done

clean:
	rm -rf build
