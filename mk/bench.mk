# make bench: the router against a direct link and an RtMidi forwarder on
# JACK dummy servers (bench/README.md). Not part of make test.
.PHONY: bench

bench: deps
	@scripts/install-deps extra/bench
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUTER_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target midi-bench
	bench/run-bench $(BUILD)/bench/midi-bench $(BENCH_ARGS)
