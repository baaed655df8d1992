# make fuzz: a libFuzzer run over the input decoder and long buffers, with
# ASan and UBSan (not part of make test, which has the bounded random-stream
# test instead). The run is bounded by its number of inputs, FUZZ_RUNS, each
# up to FUZZ_MAX_LEN bytes; it fails on any crash, and if it fed the decoder
# fewer than FUZZ_MIN_BYTES bytes. New inputs are kept in $(FUZZ_DIR)/corpus.
.PHONY: fuzz
FUZZ_RUNS ?= 1000000
FUZZ_MAX_LEN ?= 4096
FUZZ_MIN_BYTES ?= 10000000
FUZZ_DIR = $(BUILD)/fuzz
FUZZ_FLAGS = -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iplatform/include -Iplatform/winmm

fuzz:
	@scripts/install-deps extra/fuzz
	@mkdir -p $(FUZZ_DIR)/corpus
	clang++ $(FUZZ_FLAGS) -DLLVMFuzzerTestOneInput=RouterInputFuzzTarget -c tests/winmm/fuzz/input_fuzz.cpp \
	  -o $(FUZZ_DIR)/input_fuzz.o
	clang++ $(FUZZ_FLAGS) $(FUZZ_DIR)/input_fuzz.o tests/winmm/fuzz/input_count.cpp \
	  platform/winmm/input_channel.cpp platform/winmm/stream_decoder.cpp -o $(FUZZ_DIR)/input-fuzz
	@status=0; $(FUZZ_DIR)/input-fuzz -runs=$(FUZZ_RUNS) -max_len=$(FUZZ_MAX_LEN) -len_control=0 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus >$(FUZZ_DIR)/last-run.log 2>&1 || status=$$?; \
	cat $(FUZZ_DIR)/last-run.log; \
	[ "$$status" -eq 0 ] || { echo "fuzz: the run failed (exit code $$status); its input is saved in $(FUZZ_DIR)" >&2; exit 1; }; \
	bytes=$$(sed -n 's/^input-count: .* \([0-9]*\) bytes$$/\1/p' $(FUZZ_DIR)/last-run.log); \
	[ -n "$$bytes" ] && [ "$$bytes" -ge $(FUZZ_MIN_BYTES) ] \
	  || { echo "fuzz: the run fed the decoder $${bytes:-no} bytes, fewer than $(FUZZ_MIN_BYTES); raise FUZZ_RUNS" >&2; exit 1; }
