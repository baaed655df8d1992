# The 32-bit Windows executable, cross-compiled from the same source, and the
# Windows tests under Wine (scripts/wine-session).
WINDOWS_BUILD ?= build-windows
# Only where the kernel runs no 32-bit programs: the same source built for
# 64-bit Windows, so that the tests still run under wine64.
WINDOWS64_BUILD ?= build-windows64

CI_EXTRA += test-windows

.PHONY: deps-windows deps-wine windows windows64 test-windows screenshot-windows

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

# Runs $(1) in a Wine session on the Windows build that Wine runs here: the
# 32-bit one, or the 64-bit one where the kernel cannot run 32-bit Wine
# (scripts/wine-arch says so). $(1) names that build as $$build.
define in_wine_session
	@arch=$$(scripts/wine-arch) && \
	if [ "$$arch" = win32 ]; then build=$(WINDOWS_BUILD); \
	else $(MAKE) --no-print-directory windows64 && build=$(WINDOWS64_BUILD); fi && \
	scripts/wine-session $$arch $$build/wine-prefix $(1)
endef

# The 32-bit build is always made, with its record layouts checked, and its
# checks that need no Wine are run; its resources are read under Wine by the
# probe of whichever build runs there.
test-windows: windows deps-wine
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure --no-tests=error -LE wine
	$(call in_wine_session,sh -c "ctest --test-dir $$build --output-on-failure --no-tests=error --timeout 300 && \
	  echo 'Resources of the 32-bit program:' && \
	  scripts/wine-run 60 $$build/tests/windows/router_probe.exe resources $(WINDOWS_BUILD)/ui/midi-router.exe")

# The router window of the Windows build under Wine, for the README.
screenshot-windows: windows deps-wine
	$(call in_wine_session,tests/windows/run-router.sh screenshot $$build/ui/midi-router.exe \
	  $$build/tests/windows/router_probe.exe docs/windows-router.png)
