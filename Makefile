# make run: install what is missing, build the program, start it.
# make test: the same, then build everything and run every test suite (CTest).
# make install [PREFIX=/usr/local] [DESTDIR=staging]: the program, its manual,
#   icons and desktop entry; make uninstall removes exactly those files.
# make package: the Debian package in build/<preset>/.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
PREFIX ?= /usr/local

.PHONY: all deps configure build program run test bench install uninstall package clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

# Everything: the program, its tools, the icons, the user manual, the test
# suites and the benchmarks.
build: configure
	@cmake --build --preset $(PRESET)

# Only what running needs: the program and the front end compiled into it,
# so a first start does not wait for every test suite to compile.
program: configure
	@cmake --build --preset $(PRESET) --target lumora

run: program
	./$(BUILD_DIR)/lumora

# As many tests at once as this process may use cores (nproc follows taskset
# and the CPU quota); TEST_JOBS=N sets another number.
TEST_JOBS ?= $(shell nproc)
test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/lumora_bench_*; do $$b; done

# Without DESTDIR the desktop's caches are refreshed when their tools exist;
# a staged install (DESTDIR) leaves that to whoever installs the stage.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then bash scripts/refresh-desktop-caches.sh $(PREFIX); fi

# Removes the files the last install wrote (its manifest), never the data,
# the configuration, the autostart entry or a model put in models/.
uninstall:
	@bash scripts/uninstall.sh $(BUILD_DIR)/install_manifest.txt
	@if [ -z "$(DESTDIR)" ]; then bash scripts/refresh-desktop-caches.sh $(PREFIX); fi

package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@ls -l $(BUILD_DIR)/lumora_*.deb

clean:
	rm -rf build
