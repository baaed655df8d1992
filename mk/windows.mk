# The 32-bit Windows executable, cross-compiled from the same source, and its
# tests: the checks that need no Wine run here; the others run under 32-bit
# Wine in the test guest (scripts/guest), whose kernel runs 32-bit programs
# (ours may not) and which has the sequencer and the virtual MIDI card that
# the forwarding check needs.
WINDOWS_BUILD ?= build-windows
# The same source for 64-bit Windows: a quicker run of the tests under
# wine64 here, without the guest (make test-windows64).
WINDOWS64_BUILD ?= build-windows64
# On the guest's own tmpfs: a fresh prefix in every run.
GUEST_WINE_PREFIX = /tmp/wine-win32

CI_EXTRA += test-windows

.PHONY: deps-windows deps-wine windows windows64 test-windows test-windows64 screenshot-windows

deps-windows:
	@scripts/install-deps build extra/windows

deps-wine:
	@scripts/install-wine

windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTER_WERROR=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows64: deps-windows
	cmake -S . -B $(WINDOWS64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DROUTER_WERROR=ON \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
	cmake --build $(WINDOWS64_BUILD) -j $(JOBS)

# The limits only end a hang: the guest's whole run takes about 4 minutes
# on two idle cores; a hang costs at most 40, inside CI's time.
test-windows: windows deps-wine deps-guest
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure --no-tests=error -LE wine
	@echo "test-windows: the 32-bit program under 32-bit Wine in the test guest"
	@start=$$(date +%s); rc=0; \
	scripts/guest/run --memory 2048 --timeout 2400 -- scripts/wine-session win32 $(GUEST_WINE_PREFIX) \
	  ctest --test-dir $(WINDOWS_BUILD) --verbose --no-tests=error --timeout 1200 -L wine || rc=$$?; \
	echo "test-windows: the guest ran $$(($$(date +%s) - start)) s"; exit $$rc

# All but the forwarding check, on the 64-bit build under wine64 here.
test-windows64: windows64 deps-wine
	scripts/wine-session win64 $(WINDOWS64_BUILD)/wine-prefix \
	  ctest --test-dir $(WINDOWS64_BUILD) --output-on-failure --no-tests=error --timeout 1200 -LE sequencer

# The router window of the shipped 32-bit program, under 32-bit Wine in the
# test guest, for the README.
screenshot-windows: windows deps-wine deps-guest
	scripts/screenshot-windows $(WINDOWS_BUILD) docs/windows-router.png
