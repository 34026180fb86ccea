# The two set-up commands: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh Debian 12 machine.
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
# Extra CMake settings, e.g. CMAKE_FLAGS=-DQUENDARO_WERROR=ON (as CI builds).
CMAKE_FLAGS ?=

.PHONY: all deps ui build run test bench install clean

all: build

deps:
	bash scripts/setup-deps.sh

# The web interface is built with npm from the committed lockfile.
ui: deps
	@if [ -f ui/package.json ]; then bash scripts/build-ui.sh; fi

build: deps ui
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/quendaro ]; then exec $(BUILD)/quendaro; \
	else echo "quendaro: the program is not built yet (only its libraries and tests are)"; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The program, its web process extension, icons and desktop entry, laid out
# so that self-updates can replace the release (cmake/QuendaroInstall.cmake).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: deps ui
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDARO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@set -e; for b in $(BENCH_BUILD)/bench/*/bench_* $(BENCH_BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
