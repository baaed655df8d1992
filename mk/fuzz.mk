# make fuzz: a libFuzzer run over the input decoder and long buffers, with
# ASan and UBSan (needs clang; not part of make test, which has the bounded
# random-stream test instead). FUZZ_SECONDS sets how long.
.PHONY: fuzz
FUZZ_SECONDS ?= 60

fuzz:
	@command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed (apt-get install clang)" >&2; exit 1; }
	@mkdir -p $(BUILD)/fuzz
	clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iplatform/include -Iplatform/winmm \
	  tests/winmm/fuzz/input_fuzz.cpp platform/winmm/input_channel.cpp platform/winmm/stream_decoder.cpp \
	  -o $(BUILD)/fuzz/input-fuzz
	$(BUILD)/fuzz/input-fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1
