# make run    installs what is missing, builds and starts the program
# make test   installs what is missing, checks the formatting, builds and
#             runs every test, once normally and once under AddressSanitizer
#             and UBSan, then fuzzes the file-set opener for a short while
# make build  builds build/lintel only
# make screenshots  draws the README's pictures of the screens anew
# make package      builds a Debian package of the program and its manual
# make bench  builds and runs the store, list, report and exchange benchmarks
#             over 1,000,000 doors (about 8 minutes); BENCH_DOORS=N sets the
#             doors, as in make bench BENCH_DOORS=3000000
# make bench-scaling  runs make bench at each scaling point in turn: 10,000,
#             100,000, 1,000,000 and 3,000,000 doors (an hour or so)

SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev \
            libgmock-dev libbenchmark-dev libsqlite3-dev tmux clang-format \
            libcups2-dev cups-daemon strace dpkg-dev

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test test-plain test-asan fuzz format-check bench \
        bench-scaling clean screenshots package

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get install -y --no-install-recommends $$missing \
	      || { apt-get update && apt-get install -y --no-install-recommends $$missing; }; \
	  else \
	    echo "Missing packages; run as root:"; \
	    echo "  apt-get install -y --no-install-recommends$$missing"; \
	    exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The catalogue of `make run` lives in run/, which git ignores.
run: build
	mkdir -p run
	cd run && $(abspath $(BUILD))/lintel

test: deps format-check test-plain test-asan fuzz

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DLINTEL_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug

test-asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

build-fuzz/build.ninja:
	cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DLINTEL_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++

# Each fuzz target runs for a short fixed time, starting from the seeds it
# generates itself into an empty corpus folder.
FUZZ_SECONDS ?= 30
fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@for f in $$(find build-fuzz -maxdepth 3 -type f -name '*_fuzz' -perm -u+x); do \
	  echo "fuzzing $$f for $(FUZZ_SECONDS)s"; \
	  mkdir -p build-fuzz/corpus/$$(basename $$f); \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build-fuzz/corpus/$$(basename $$f) || exit 1; \
	done

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cc' '*.h')

build-bench/build.ninja:
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLINTEL_BENCH=ON

BENCH_DOORS ?= 1000000
SCALING_DOORS := 10000 100000 1000000 3000000

bench: deps build-bench/build.ninja
	cmake --build build-bench -j $(JOBS) --target store_bench list_bench report_bench exchange_bench lintel
	./build-bench/bench/store_bench --doors=$(BENCH_DOORS)
	./build-bench/bench/list_bench --doors=$(BENCH_DOORS)
	./build-bench/bench/report_bench --doors=$(BENCH_DOORS)
	./build-bench/bench/exchange_bench --doors=$(BENCH_DOORS)

bench-scaling:
	@for n in $(SCALING_DOORS); do \
	  echo "=== $$n doors"; \
	  $(MAKE) --no-print-directory bench BENCH_DOORS=$$n || exit 1; \
	done

screenshots: build
	mkdir -p docs/screens
	./$(BUILD)/lintel_screenshots docs/screens

# The package is built from a Release tree of its own, so that it holds the
# optimised program whatever the test builds are.
build-package/build.ninja:
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release

package: deps build-package/build.ninja
	cmake --build build-package -j $(JOBS) --target lintel
	cd build-package && cpack -G DEB
	cp build-package/lintel_*.deb .

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench build-package lintel_*.deb
