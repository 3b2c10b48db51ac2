# Thin wrapper over the CMake presets. `make demo` and `make test` set up a
# fresh machine themselves (scripts/install-deps.sh).
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CTEST_ARGS ?=

.PHONY: all deps build build-asan test test-asan demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test: build
	@ctest --preset default -j $(JOBS) $(CTEST_ARGS)

test-asan: build-asan
	@ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

demo: build
	@scripts/demo.sh build/default

bench: build
	@for b in build/default/bench/*; do [ -x "$$b" ] && "$$b" $(BENCH_ARGS); done

clean:
	rm -rf build
