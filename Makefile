# Two entry points:
#   make run   installs what is missing, builds and starts Quorvane
#   make test  installs what is missing, builds and runs every test
#              (normal build, AddressSanitizer+UBSan build, ThreadSanitizer build, and
#              FUZZ_TEST_SECONDS of every fuzz target)
#   make fuzz  runs every fuzz target for FUZZ_SECONDS each (fuzz/README.md)
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure --timeout 300

.PHONY: run test deps build-dev build-asan build-tsan test-dev test-asan test-tsan bench format clean
.PHONY: build-fuzz test-fuzz fuzz

deps:
	bash scripts/install-deps.sh

build-dev: deps
	cmake --preset dev -DQUORVANE_WERROR=ON
	cmake --build --preset dev -j $(JOBS)

build-asan: deps
	cmake --preset asan -DQUORVANE_WERROR=ON
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan -DQUORVANE_WERROR=ON
	cmake --build --preset tsan -j $(JOBS)

run: build-dev
	./build/dev/bin/quorvane

test-dev: build-dev
	cd build/dev && ctest $(CTEST_FLAGS) -j $(JOBS)

test-asan: build-asan
	cd build/asan && ctest $(CTEST_FLAGS) -j $(JOBS)

test-tsan: build-tsan
	cd build/tsan && ctest $(CTEST_FLAGS) -j $(JOBS) -L threads

test: test-dev test-asan test-tsan test-fuzz

# ---- fuzzing: libFuzzer targets in a clang build of their own (fuzz/) ----
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20

build-fuzz: deps
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build build/fuzz -j $(JOBS)

test-fuzz: build-fuzz
	bash fuzz/run.sh build/fuzz $(FUZZ_TEST_SECONDS)

fuzz: build-fuzz
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

bench: build-dev
	./build/dev/bin/quorvane_bench
	./build/dev/bin/quorvane_bench_rows
	/usr/bin/python3 bench/compare_bs4.py build/dev
	bash bench/rss.sh build/dev/bin

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
