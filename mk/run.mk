# Running, installing and picturing the program.
PREFIX ?= /usr/local

.PHONY: run install screenshot

# Starts the router; with no JACK server or ALSA sequencer, a private demo one.
run: build
	scripts/run-router $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Pictures of the router window and the About box for the README, drawn
# under a virtual display (Xvfb).
screenshot: build
	scripts/install-deps extra/screenshot
	scripts/screenshots $(BUILD) docs
