# Entry points. Each one installs what is missing first (scripts/bootstrap), then builds with
# the CMake presets of CMakePresets.json.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all build check test test-asan test-tsan test-fuzz test-package test-commands package demo \
        bench format lint clean bootstrap golden robustness soak

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@echo "built build/tallisk"

# The quick loop while editing: the unit tests of the debug tree (g++, no sanitizer), the
# concurrent ones with them. TESTS, a ctest regular expression over test names, runs only those
# (`make check TESTS='^RecordCache\.'`).
TESTS ?=
check: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)
	@cd build/debug && ctest --output-on-failure -j $(CTEST_JOBS) -L '^(unit|concurrency)$$' \
	  $(if $(TESTS),-R '$(TESTS)')

# Every test: unit and end-to-end under AddressSanitizer+UBSan with every fuzzer (a bounded search
# for each new build of one, fuzz/run_fuzzer; one clang tree, build/asan, serves them all), the
# concurrent units under ThreadSanitizer, the Debian package of the release tree and the README's
# commands (test-commands). The release tree's steps are mostly one process at a time (cpack,
# lintian, dpkg) or waits (Tallisk's staggered start, the soak's minute), leaving cores idle: they
# run beside the sanitizer steps, from the start, their output after them. The fuzzers run alone
# with the asan tree's tests, so their time is theirs.
test: bootstrap
	@mkdir -p build
	@{ $(MAKE) --no-print-directory test-package; package=$$?; \
	   $(MAKE) --no-print-directory test-commands; commands=$$?; \
	   [ $$package -eq 0 ] && [ $$commands -eq 0 ]; } >build/test-package.log 2>&1 & release=$$!; \
	  $(MAKE) --no-print-directory test-asan && $(MAKE) --no-print-directory test-tsan; sanitizers=$$?; \
	  wait $$release; release_rc=$$?; \
	  echo "== package and the README's commands"; cat build/test-package.log; \
	  [ $$sanitizers -eq 0 ] && [ $$release_rc -eq 0 ]

test-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@scripts/test-asan $(JOBS) $(CTEST_JOBS)

# Single-threaded tests of a concurrent unit that ThreadSanitizer has nothing to check in, and
# which take minutes under it (the asan tree runs them).
TSAN_SKIP = ^JobCollector\.ReusedPiecesAreTheBytesOfAFreshGatheringAcrossChanges$$

test-tsan:
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	@cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(CTEST_JOBS) -L concurrency \
	  -E '$(TSAN_SKIP)'

# The fuzzers alone, each searching for its time even where this build of it already has
# (`make test` searches once per build of a fuzzer, then replays what the search kept).
test-fuzz:
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@cd build/asan && TALLISK_FUZZ_AGAIN=1 ctest --output-on-failure -j $(JOBS) -L fuzz

# build/tallisk_<version>_amd64.deb (only the service is built, not the simulator).
package: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tallisk
	@cd build && cpack -G DEB

# Builds the package the way `make package` does and checks it: lintian, an install into a
# scratch root, the installed binary, systemd-analyze on the installed unit.
test-package: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tallisk
	@cd build && ctest --output-on-failure -L package

# The README's commands run as a user runs them (tests/ops/make_targets_test.py): `make golden` in a
# clean copy of the source must leave tests/e2e/golden_scrape.txt as it is; `make robustness
# ATTACKS=idle` and `make soak SOAK_ARGS='--hours 1'` must pass. The release tree is built first,
# so the last two only run (about 80 and 60 s), beside each other and the golden one.
test-commands: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@cd build && ctest --output-on-failure -j 3 -L commands

# Rewrites the tracked C++ files as .clang-format lays them out (what the ops.format test checks).
format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-16 -i

# clang-tidy with the checks of .clang-tidy over every source of the clang tree (build/asan, whose
# compile commands clang understands). Not part of `make test`, which it follows in .ci/run: about
# two and a half minutes on four cores.
# The tree redefines __cpp_concepts for libstdc++'s std::expected; undefining it first keeps
# clang-tidy from reporting that in every source.
lint: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS) --target \
	  $$(ninja -C build/asan -t targets all | sed -n 's/^\(.*\.pb\.\(h\|cc\)\): .*/\1/p')
	@run-clang-tidy-16 -p build/asan -j $(JOBS) -quiet -extra-arg-before=-U__cpp_concepts \
	  '^$(CURDIR)/(src|tests|tools|bench|fuzz)/'

# Writes tests/e2e/golden_scrape.txt anew from a scrape of the debug tree's binary against the
# seeded simulator (what the e2e.golden_scrape test compares); review its diff before committing.
golden: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS) --target tallisk console-sim
	@python3 tests/e2e/golden_scrape_test.py update build/debug/tallisk \
	  build/debug/tools/console-sim/console-sim tests/e2e/golden_scrape.txt

demo: build
	@scripts/demo

bench: bootstrap
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@scripts/bench

# The release binary under each attack of bench/robustness (all of them by default, about ten
# minutes; ATTACKS='slowloris idle' for some, ATTACKS=idle for one, about a minute and a half).
# Fails when Tallisk does not survive an attack.
robustness: build
	@bench/robustness build/tallisk build/tools/console-sim/console-sim $(ATTACKS)

# A simulated day of churn against the release binary (bench/soak: 24 real minutes; SOAK_ARGS=
# '--hours 1' for one simulated hour, about a minute).
soak: build
	@bench/soak --tallisk build/tallisk --sim build/tools/console-sim/console-sim $(SOAK_ARGS)

clean:
	rm -rf build

# The package's whole life under a real systemd: install, configure against the simulator,
# a wrong password, upgrade, remove, purge, in a booted Debian 12 container (scripts/test-system;
# the container's root is made once and cached under build/system/). Needs root.
.PHONY: test-system
test-system: bootstrap
	@scripts/test-system

# The container image: build/tallisk_<version>_amd64.oci.tar, built from scratch with buildah from
# the release binary, the libraries it loads and their copyright files (scripts/image; buildah's
# storage stays under build/image/). `make test-image` builds it, unpacks it and runs it as it says
# against the console simulator (podman where it runs, else a chroot). Need root.
.PHONY: image test-image
image: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tallisk
	@scripts/image build

test-image: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tallisk console-sim
	@scripts/image test
