# Front door of the build. See README.md.
JOBS ?= $(shell nproc)
# CTest's parallel jobs.
TEST_JOBS ?= $(JOBS)
CTEST_ARGS ?=
# Debug information: empty keeps each build type's own; CI, which deletes its trees, sets -g0.
DEBUG_INFO ?=
# Each step runs through scripts/stage, which times it when PM_STAGE_LOG names a file (.ci/run).
STAGE = scripts/stage

.PHONY: deps run run-quenlow run-flasher test asan-ctest test-plain test-arm arm-ctest test-win \
  win-ctest tsan tsan-road tsan-road-run bench bench-build fuzz clang-check clean

deps:
	@$(STAGE) deps scripts/install-deps.sh native

# Flags every tree shares.
CONFIG = -G Ninja -DPM_DEBUG_INFO=$(DEBUG_INFO)

# The project's libraries are shared in the sanitizer builds: linked statically
# into every test program they took gigabytes of disk.
SHARED_LIBS = -DPM_LIBRARY_TYPE=SHARED -DBUILD_SHARED_LIBS=ON

# The transmitter and a receiver on this PC, each in a network namespace of its own
# (scripts/run.sh): builds the two programs in the optimised tree, then runs them until Ctrl-C.
# Needs root for the namespaces. Options on the command line (`sudo make run RUN_SECONDS=20`):
# RUN_SECONDS, AUTOPRESS, PAIRED_IP, RX_NAME, RUN_SOURCE (see the script).
run:
	@if [ "$$(id -u)" != 0 ]; then echo "sudo make run"; exit 1; fi
	@$(MAKE) --no-print-directory deps
	$(PLAIN_CONFIGURE)
	cmake --build build/plain -j $(JOBS) --target Brannock receiver
	RUN_TREE=build/plain scripts/run.sh

# The capture server on this PC (scripts/run-quenlow.sh): builds Quenlow in the optimised tree
# and runs it as the device in one network namespace, with tools/quenlow_server.py as its server
# in another, then prints a summary. Needs root. Options on the command line (`sudo make
# run-quenlow RUN_SECONDS=20`): RUN_SECONDS, QUENLOW_MEDIA (replay or encode).
run-quenlow:
	@if [ "$$(id -u)" != 0 ]; then echo "sudo make run-quenlow"; exit 1; fi
	@$(MAKE) --no-print-directory deps
	$(PLAIN_CONFIGURE)
	cmake --build build/plain -j $(JOBS) --target Quenlow
	QUENLOW=build/plain/capture-server/Quenlow scripts/run-quenlow.sh

# Every test built with ASan and UBSan. ASAN_RUN=0 builds without running; `make asan-ctest` runs
# the tests of a tree built before.
ASAN_RUN ?= 1
test: deps
	$(STAGE) asan-configure cmake -S . -B build/asan $(CONFIG) -DCMAKE_BUILD_TYPE=Debug \
	  -DPM_SANITIZE=address,undefined $(SHARED_LIBS)
	$(STAGE) asan-build cmake --build build/asan -j $(JOBS)
	@if [ "$(ASAN_RUN)" != 0 ]; then $(MAKE) --no-print-directory asan-ctest; fi
asan-ctest:
	$(STAGE) asan-ctest ctest --test-dir build/asan --output-on-failure -j $(TEST_JOBS) $(CTEST_ARGS)

# The optimised tree (-O2, where GCC warns about more): the same tests without sanitizers, and
# the benchmarks, built once for both.
PLAIN_CONFIGURE = cmake -S . -B build/plain $(CONFIG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPM_BUILD_BENCH=ON
test-plain: deps
	$(STAGE) plain-configure $(PLAIN_CONFIGURE)
	$(STAGE) plain-build cmake --build build/plain -j $(JOBS)
	$(STAGE) plain-ctest ctest --test-dir build/plain --output-on-failure -j $(TEST_JOBS) $(CTEST_ARGS)

# The thread code under ThreadSanitizer. scripts/tsan-ctest.sh has every process the tests start
# (helpers whose output goes nowhere included) write its reports to a file, prints them after
# ctest and fails the run on any.
tsan: deps
	$(STAGE) tsan-configure cmake -S . -B build/tsan $(CONFIG) -DCMAKE_BUILD_TYPE=Debug \
	  -DPM_SANITIZE=thread $(SHARED_LIBS)
	$(STAGE) tsan-build cmake --build build/tsan -j $(JOBS)
	$(STAGE) tsan-ctest env TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  scripts/tsan-ctest.sh build/tsan -j $(TEST_JOBS) $(CTEST_ARGS)

# The product road (tests/product: both programs in network namespaces) once under
# ThreadSanitizer, on a tree of only what it runs: the two programs and the road's test, with the
# transmitter's sessions against a scripted receiver (ended by the receiver, the link dropped, the
# player going while a session ends), which costs one more compile. A small source keeps the
# slower programs in time: the smallest the transmitter takes for a signal at its start (720x480
# above 20 fps; with less it never mirrors). Any report ends the reporting program at once
# (halt_on_error) and fails the road, also one in a process whose output goes nowhere (the
# receiver peer's, as in `make tsan`); tests/tsan.supp names the reports that are not faults.
# Needs root. TSAN_ROAD_RUN=0 builds without running; `make tsan-road-run` runs the road of a tree
# built before.
TSAN_ROAD_SOURCE ?= 720x480@30
TSAN_OPTIONS_ROAD = halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
TSAN_ROAD_RUN ?= 1
tsan-road: deps
	$(STAGE) tsan-road-configure cmake -S . -B build/tsan $(CONFIG) -DCMAKE_BUILD_TYPE=Debug \
	  -DPM_SANITIZE=thread $(SHARED_LIBS)
	$(STAGE) tsan-road-build cmake --build build/tsan -j $(JOBS) \
	  --target Brannock receiver product_tests TessaviewModel_tests
	@if [ "$(TSAN_ROAD_RUN)" != 0 ]; then $(MAKE) --no-print-directory tsan-road-run; fi
tsan-road-run:
	$(STAGE) tsan-road-run env TSAN_OPTIONS=$(TSAN_OPTIONS_ROAD) \
	  PM_PRODUCT_ROAD_SOURCE=$(TSAN_ROAD_SOURCE) \
	  scripts/tsan-ctest.sh build/tsan -R '^(product_ProductRoad|TessaviewModel_TVXServerPeer)_test$$'

# Cross build for the device's 32-bit ARM at -O2 (where GCC warns about more), the benchmarks
# built beside the tests, tests run under qemu-arm. In CI this is the one optimised tree.
# ARM_RUN=0 builds without running; `make arm-ctest` runs the tests of a tree built before.
ARM_RUN ?= 1
test-arm: deps
	@$(STAGE) arm-deps scripts/install-deps.sh arm
	$(STAGE) arm-configure cmake -S . -B build/armhf $(CONFIG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DPM_BUILD_BENCH=ON
	$(STAGE) arm-build cmake --build build/armhf -j $(JOBS)
	@if [ "$(ARM_RUN)" != 0 ]; then $(MAKE) --no-print-directory arm-ctest; fi
arm-ctest:
	$(STAGE) arm-ctest-qemu ctest --test-dir build/armhf --output-on-failure -j $(TEST_JOBS) $(CTEST_ARGS)

# The update tool's Windows program over the simulated transmitter, in a wine window on this
# display (scripts/run-flasher.sh): builds it in the Windows tree, then runs it until its dialog
# is closed. Needs an X display.
run-flasher: deps
	@$(STAGE) win-deps scripts/install-deps.sh win
	cmake -S . -B build/win $(CONFIG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-toolchain.cmake
	cmake --build build/win -j $(JOBS) --target KestruneFlasherSim
	scripts/run-flasher.sh build/win

# The update tool cross-built for 64-bit Windows (mingw-w64, -O2), its tests run under wine
# (scripts/win-ctest.sh). Only the update tool, its seams and their tests are in this tree; the
# layout checks of the SDK structures are compiled into it. WIN_RUN=0 builds without running;
# `make win-ctest` runs the tests of a tree built before.
WIN_RUN ?= 1
test-win: deps
	@$(STAGE) win-deps scripts/install-deps.sh win
	$(STAGE) win-configure cmake -S . -B build/win $(CONFIG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-toolchain.cmake
	$(STAGE) win-build cmake --build build/win -j $(JOBS)
	@if [ "$(WIN_RUN)" != 0 ]; then $(MAKE) --no-print-directory win-ctest; fi
win-ctest:
	$(STAGE) win-ctest-wine scripts/win-ctest.sh build/win -j $(TEST_JOBS) $(CTEST_ARGS)

# The benchmarks and the command soak alone, in the optimised tree of test-plain.
bench-build: deps
	$(PLAIN_CONFIGURE)
	cmake --build build/plain -j $(JOBS) --target pm_benches RERireza_tests

# The media road's soak (resident memory over a long run); 0 leaves it out. The command soak
# runs at full length here, at a fifth in the tests.
MEDIA_ROAD_SOAK_SECONDS ?= 600
bench: bench-build
	@for b in build/plain/bench/*_bench; do echo "== $$b"; \
	  MEDIA_ROAD_SOAK_SECONDS=$(MEDIA_ROAD_SOAK_SECONDS) $$b || exit 1; done
	@echo "== command soak"; PM_SOAK_COMMANDS=100000 PM_SOAK_PACKETS=10000 \
	  build/plain/tests/RERireza/RERireza_tests --gtest_filter='Soak.*'

clean:
	rm -rf build

# Each fuzz target under libFuzzer for FUZZ_SECONDS, starting from its corpus. The tree is
# clang's, so the lock annotations are checked here too (-Wthread-safety, as errors).
FUZZ_SECONDS ?= 60
# The clang tree's flags, for `make fuzz` and for `make clang-check` alike.
FUZZ_CONFIG = $(CONFIG) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DPM_SANITIZE=address,undefined \
  -DPM_BUILD_TESTS=OFF -DPM_LIBFUZZER=ON
fuzz: deps
	cmake -S . -B build/fuzz $(FUZZ_CONFIG)
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build/fuzz/new/$$name; \
	  echo "== $$name"; \
	  $$f build/fuzz/new/$$name fuzz/corpus/$$name -max_total_time=$(FUZZ_SECONDS) || exit 1; \
	done

# Every file of the clang tree above compiled by clang for its diagnostics only (-fsyntax-only,
# nothing generated or linked; warnings as errors, the lock annotations included), a fraction of
# `make fuzz`'s build: everywhere else GCC compiles, and a file that only clang refuses would
# otherwise stop `make fuzz` unnoticed. CI runs it first.
clang-check: deps
	$(STAGE) clang-configure cmake -S . -B build/clang-check $(FUZZ_CONFIG)
	$(STAGE) clang-check scripts/clang-check.py build/clang-check $(JOBS)
