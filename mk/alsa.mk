# make test-alsa: the ALSA driver's tests against the kernel's sequencer,
# inside the test guest (scripts/guest/README.md): the winmm contract, end
# to end through virtual raw MIDI cards, a USB MIDI device unplugged while
# in use, devices unplugged and plugged back while linked (a hundred rounds),
# overflows, batched sends, the reader ended while it waits in its read, the
# real-time reader (one test floods it for 10 s, another floods it from
# another processor under RealtimeKit's time limit). Fails on any failed test, a guest that does not finish, or a
# time-out.
ALSA_TEST_TIMEOUT ?= 330
# The tests run under the limit RealtimeKit sets by default (200 ms of real
# time without a sleep): the reader must live with it, flooded too.
ALSA_RTTIME_US = 200000

CI_EXTRA += test-alsa test-alsa-tsan

.PHONY: test-alsa test-alsa-tsan

test-alsa: deps guest-image
	@scripts/install-deps extra/alsa
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target winmm_alsa_seq_tests
	scripts/guest/run --timeout $(ALSA_TEST_TIMEOUT) -- \
	  prlimit --rttime=$(ALSA_RTTIME_US):$(ALSA_RTTIME_US) $(BUILD)/tests/winmm/alsa/winmm_alsa_seq_tests

# The same tests built with TSan (the reader thread against the window
# thread): the build make sanitize leaves, brought up to date. The unplug
# storm runs 20 rounds here (the threads are the same in each round; the
# hundred of make test-alsa would take several times as long under TSan). The process
# ends with the driver's reader running, as the program does: no leak.
test-alsa-tsan: deps guest-image
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread"
	cmake --build build-tsan -j $(JOBS) --target winmm_alsa_seq_tests
	scripts/guest/run --timeout $(ALSA_TEST_TIMEOUT) -- env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0" \
	  ROUTER_ALSA_STORM_ROUNDS=20 build-tsan/tests/winmm/alsa/winmm_alsa_seq_tests \
	  --gtest_filter=-AlsaRealtimeUnderTimeLimit.*

# make bench runs the ALSA benchmark too (bench/README.md), in the steady
# guest, whose clock follows its instructions: its figures do not move with
# what else the host runs. First on Debian's ordinary kernel (the summary
# line), then on its PREEMPT_RT kernel (the "alsa rt summary" line). Each
# takes one to two minutes on an idle host; the guest's work is the same on
# a busy one, which only takes longer, hence the generous time-out.
.PHONY: bench-alsa
bench: bench-alsa
ALSA_BENCH_TIMEOUT ?= 480

bench-alsa: deps guest-image guest-image-rt
	@scripts/install-deps extra/bench
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target alsa-bench
	scripts/guest/run --steady --timeout $(ALSA_BENCH_TIMEOUT) -- $(BUILD)/bench/alsa-bench
	scripts/guest/run --steady --rt --timeout $(ALSA_BENCH_TIMEOUT) -- $(BUILD)/bench/alsa-bench
