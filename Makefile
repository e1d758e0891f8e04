# make run: install what is missing, build, start the program.
# make test: the same, then every test suite (CTest).
PRESET ?= default
BUILD_DIR := build/$(PRESET)

.PHONY: all deps build run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	./$(BUILD_DIR)/lumora

test: build
	ctest --preset $(PRESET)

bench: build
	@for b in $(BUILD_DIR)/bench/lumora_bench_*; do $$b; done

clean:
	rm -rf build
