# make run: install what is missing, build the program, start it.
# make test: the same, then build everything and run every test suite (CTest).
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: all deps configure build program run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

# Everything: the program, its tools, the test suites and the benchmarks.
build: configure
	@cmake --build --preset $(PRESET)

# Only what running needs: the program and the front end compiled into it,
# so a first start does not wait for every test suite to compile.
program: configure
	@cmake --build --preset $(PRESET) --target lumora

run: program
	./$(BUILD_DIR)/lumora

test: build
	ctest --preset $(PRESET)

bench: build
	@for b in $(BUILD_DIR)/bench/lumora_bench_*; do $$b; done

clean:
	rm -rf build
