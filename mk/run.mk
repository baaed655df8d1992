# Running, installing and picturing the program.
PREFIX ?= /usr/local

.PHONY: run install screenshot

# Starts the router; with no JACK server or ALSA sequencer, a private demo one.
run: build
	@scripts/install-deps extra/desktop
	scripts/run-router $(BUILD)

# Installs what `make` built and builds nothing: as root (sudo make install)
# it must not leave root-owned files in the build folder.
install:
	@[ -x $(BUILD)/ui/midi-router ] || { echo "install: nothing is built in $(BUILD)/; run make first (as yourself, not as root)" >&2; exit 1; }
	cmake --install $(BUILD) --prefix $(PREFIX)

# Pictures of the router window and the About box for the README, drawn
# under a virtual display (Xvfb).
screenshot: build
	scripts/install-deps extra/screenshot
	scripts/screenshots $(BUILD) docs
