# make test-under-load: the whole test suite with three CPU-bound processes
# beside them (scripts/test-under-load). LOAD_RUNS runs
# them that many times in a row; CI runs them once.
LOAD_RUNS ?= 1

CI_EXTRA += test-under-load

.PHONY: test-under-load

test-under-load: build
	scripts/test-under-load $(BUILD) $(LOAD_RUNS)
