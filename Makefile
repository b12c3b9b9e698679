# make test   install what is missing, build with sanitizers, run every test
# make bench  optimised build of the benchmark programs under bench/
JOBS  ?= $(shell nproc)
BUILD ?= build
BENCH_BUILD ?= build-bench

.PHONY: test bench deps clean

deps:
	@scripts/install-deps.sh test

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

bench:
	@scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
	  -DQEL_SANITIZE=OFF -DQEL_TESTS=OFF -DQEL_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
