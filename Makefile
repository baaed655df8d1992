# One-word commands for newcomers and CI. Each installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Every package group in scripts/deps/ is needed to build and test on Linux;
# groups in scripts/deps/extra/ belong to the targets that name them.
DEPS_TEST = $(basename $(notdir $(wildcard scripts/deps/*.txt)))

# Further checks that CI runs after the tests and sanitizers (mk/*.mk add them).
CI_EXTRA =

.PHONY: all deps build test sanitize test-asan test-tsan ci-extra clean

all: build

deps:
	@scripts/install-deps $(DEPS_TEST)

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUTER_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

# Sanitizer builds: ASan+UBSan for every test, TSan for the threading tests
# and the tests against a JACK server.
sanitize: test-asan test-tsan

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DROUTER_WERROR=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

# The PipeWire runs are left out: PipeWire's libjack hands out port names
# that its own thread rewrites under a lock TSan cannot see (the library is
# not instrumented). The same code runs under TSan on jackd.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUTER_WERROR=ON -DCMAKE_CXX_FLAGS="-fsanitize=thread"
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure --no-tests=error -L 'threads|jack' -LE pipewire --timeout 300

clean:
	rm -rf build build-*

# Program, benchmark and Windows targets live in their own files.
-include $(sort $(wildcard mk/*.mk))

ci-extra: $(CI_EXTRA)
