# Set-up, build and test entry points. `make run` and `make test` work on a
# fresh Debian machine: run as root they install whatever is missing first.
# clang with its runtimes (libFuzzer and the sanitizers in libclang-rt-dev,
# OpenMP in libomp-dev) builds the reader fuzzers that `make test` runs.

JOBS ?= $(shell nproc)
BUILD ?= build
PACKAGES := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev \
            libjsoncpp-dev libabsl-dev flex bison clang-format clang libclang-rt-dev libomp-dev
EXAMPLE ?= examples/two_nets_over_ground.cap3d

.PHONY: all deps build run test validate asan tsan bench fuzz-smoke clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi

# The benchmark programs build with everything else, so that a change that
# breaks them fails the build; `make test` does not run them. A change of this
# file configures again.
$(BUILD)/CMakeCache.txt: Makefile | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVAR_BUILD_BENCH=ON
	@touch $@

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it runs; `make test` builds the test programs too.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tolvar
	mkdir -p $(BUILD)/run
	cd $(BUILD)/run && ../tolvar -f $(abspath $(EXAMPLE))
	@echo; echo "== $(BUILD)/run/$(notdir $(EXAMPLE)).out"; cat $(BUILD)/run/$(notdir $(EXAMPLE)).out

# The reader fuzzers run a few seconds first, so that the suite's summary ends the output.
test: build
	$(MAKE) --no-print-directory fuzz-smoke
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE validate

# The precision cases too dear for the suite (label "validate", minutes to an
# hour of a core each), with every case's figure printed.
validate: build
	cd $(BUILD) && ctest --verbose -j $(JOBS) -L validate

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVAR_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE validate

tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAR_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -LE validate $(TSAN_TESTS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVAR_BUILD_TESTS=OFF -DTOLVAR_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; "$$b" || { echo "$$b failed"; exit 1; }; done

# A few seconds of each CAP3D reader fuzzer, built with clang in build-fuzz;
# without clang it says so and skips. tests/fuzz/run_cap3d_fuzz.sh runs them
# longer.
FUZZ_SECONDS ?= 3
fuzz-smoke: deps
	FUZZ_DIR=$(abspath build-fuzz) FUZZ_JOBS=$(JOBS) bash tests/fuzz/run_cap3d_fuzz.sh $(FUZZ_SECONDS) all

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz
