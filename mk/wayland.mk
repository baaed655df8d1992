# make test-wayland: the router as a native Wayland client under a headless
# weston (scripts/test-wayland): its first notice with no MIDI system, its
# window on the demo ports. make screenshot-wayland keeps the picture.
CI_EXTRA += test-wayland

.PHONY: test-wayland screenshot-wayland

test-wayland: build
	@scripts/install-deps extra/wayland
	scripts/test-wayland $(BUILD)

screenshot-wayland: build
	@scripts/install-deps extra/wayland
	scripts/test-wayland $(BUILD) docs/router-window-wayland.png
