# Front door of the build. See README.md.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps test test-plain test-arm tsan bench bench-build fuzz clean

deps:
	@scripts/install-deps.sh native

# The project's libraries are shared in the sanitizer builds: linked statically
# into every test program they took gigabytes of disk.
SHARED_LIBS = -DPM_LIBRARY_TYPE=SHARED -DBUILD_SHARED_LIBS=ON

# Every test built with ASan and UBSan.
test: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPM_SANITIZE=address,undefined $(SHARED_LIBS)
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The same tests without sanitizers (quicker while working).
test-plain: deps
	cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/plain -j $(JOBS)
	cd build/plain && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The thread code under ThreadSanitizer.
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPM_SANITIZE=thread $(SHARED_LIBS)
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Cross build for the device's 32-bit ARM, tests run under qemu-arm.
test-arm: deps
	@scripts/install-deps.sh arm
	cmake -S . -B build/armhf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
	cmake --build build/armhf -j $(JOBS)
	cd build/armhf && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench-build: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPM_BUILD_TESTS=OFF -DPM_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)

# The media road's soak (resident memory over a long run); 0 leaves it out.
MEDIA_ROAD_SOAK_SECONDS ?= 600
bench: bench-build
	@for b in build/bench/bench/*_bench; do echo "== $$b"; \
	  MEDIA_ROAD_SOAK_SECONDS=$(MEDIA_ROAD_SOAK_SECONDS) $$b || exit 1; done

clean:
	rm -rf build

# Each fuzz target under libFuzzer for FUZZ_SECONDS, starting from its corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DPM_SANITIZE=address,undefined \
	  -DPM_BUILD_TESTS=OFF -DPM_LIBFUZZER=ON
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build/fuzz/new/$$name; \
	  echo "== $$name"; \
	  $$f build/fuzz/new/$$name fuzz/corpus/$$name -max_total_time=$(FUZZ_SECONDS) || exit 1; \
	done
