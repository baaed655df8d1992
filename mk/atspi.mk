# make test-atspi: what a screen reader reads of the router window and the
# About box over AT-SPI, on a headless X server with its own session bus
# (scripts/test-atspi).
CI_EXTRA += test-atspi

.PHONY: test-atspi

test-atspi: build
	@scripts/install-deps extra/atspi
	scripts/test-atspi $(BUILD)
