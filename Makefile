# Two entry points:
#   make run   installs what is missing, builds and starts Quorvane
#   make test  installs what is missing, builds and runs every test
#              (normal build with the Windows program's tests under Wine, AddressSanitizer+UBSan
#              build, ThreadSanitizer build, and FUZZ_TEST_SECONDS of every fuzz target)
#   make fuzz  runs every fuzz target for FUZZ_SECONDS each (fuzz/README.md)
#   make package  builds the Debian package build/dev/quorvane_<version>-1_<arch>.deb
#   make windows  cross-builds the Windows program: build/windows/Quorvane.exe and
#              quorvane-cli.exe, with the libraries scripts/windows-deps.sh builds once from
#              Debian's sources into ~/.cache/quorvane, both signed, and the signed installer
#              build/windows/Quorvane-Setup-<version>.exe (packaging/windows); make
#              test-windows runs its tests under Wine
#   make soak  the real program for SOAK_SECONDS (default 600) against a misbehaving loopback
#              quote server, sampling memory, threads and file descriptors (not part of test)
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure --timeout 300

.PHONY: run test package soak deps build-dev build-asan build-tsan test-dev test-asan test-tsan bench format clean
.PHONY: build-fuzz test-fuzz fuzz windows windows-deps test-windows

deps:
	bash scripts/install-deps.sh

build-dev: deps
	cmake --preset dev -DQUORVANE_WERROR=ON
	cmake --build --preset dev -j $(JOBS)

# The sanitizer builds make only what their tests run (the build presets' targets): every test
# program and the programs they start under AddressSanitizer, the programs of the "threads" tests
# under ThreadSanitizer.
build-asan: deps
	cmake --preset asan -DQUORVANE_WERROR=ON
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan -DQUORVANE_WERROR=ON
	cmake --build --preset tsan -j $(JOBS)

run: build-dev
	./build/dev/bin/quorvane

# The dev tests include the Windows program's, installed under Wine by its installer.
test-dev: build-dev windows
	cd build/dev && ctest $(CTEST_FLAGS) -j $(JOBS)

test-asan: build-asan
	cd build/asan && ctest $(CTEST_FLAGS) -j $(JOBS)

test-tsan: build-tsan
	cd build/tsan && ctest $(CTEST_FLAGS) -j $(JOBS) -L threads

test: test-dev test-windows test-asan test-tsan test-fuzz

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

# Only the packaged programs are built; the tests and benchmarks are left as they are.
package: deps
	cmake --preset dev -DQUORVANE_WERROR=ON
	cmake --build --preset dev -j $(JOBS) --target quorvane quorvane-cli quorvane_icons quorvane_package_docs
	cd build/dev && cpack -G DEB

# ---- the Windows program, cross-built ----
windows-deps: deps
	JOBS=$(JOBS) bash scripts/windows-deps.sh >/dev/null

# A new library folder (the script or its versions changed) gets a fresh configure: CMake would
# otherwise keep the packages it found in the old one.
windows: windows-deps
	@libs=$$(bash scripts/windows-deps.sh --prefix); \
	  fresh=; [ "$$(cat build/windows/.libraries 2>/dev/null)" = "$$libs" ] || fresh=--fresh; \
	  cmake --preset windows $$fresh -DQUORVANE_WERROR=ON && echo "$$libs" >build/windows/.libraries
	cmake --build --preset windows -j $(JOBS)
	bash packaging/windows/make-installer.sh . build/windows

# The Windows program's tests under Wine (tests/windows/program_tests.cmake).
test-windows: windows
	cmake --build --preset windows -j $(JOBS) --target quorvane_program_tests
	cd build/windows && ctest $(CTEST_FLAGS)

# One table: each figure beside its reference, measured in the same run (a few minutes).
bench: build-dev
	/usr/bin/python3 bench/table.py build/dev

SOAK_SECONDS ?= 600
soak: build-dev
	SOAK_SECONDS=$(SOAK_SECONDS) bash tests/soak/soak.sh build/dev/bin

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
