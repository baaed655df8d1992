# The 32-bit Windows executable, cross-compiled from the same source, and the
# Windows tests under Wine (scripts/wine-session).
WINDOWS_BUILD ?= build-windows
# Only where the kernel runs no 32-bit programs: the same source built for
# 64-bit Windows, so that the tests still run under wine64.
WINDOWS64_BUILD ?= build-windows64

CI_EXTRA += test-windows

.PHONY: deps-windows deps-wine windows windows64 test-windows

deps-windows:
	@scripts/install-deps extra/windows

deps-wine:
	@scripts/install-wine

windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows64: deps-windows
	cmake -S . -B $(WINDOWS64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
	cmake --build $(WINDOWS64_BUILD) -j $(JOBS)

# The 32-bit build is always made (and its record layouts checked); its tests
# run under 32-bit Wine, or the 64-bit build's under wine64 where the kernel
# cannot run 32-bit Wine (scripts/wine-arch says so).
test-windows: windows deps-wine
	@arch=$$(scripts/wine-arch) && \
	if [ "$$arch" = win32 ]; then build=$(WINDOWS_BUILD); \
	else $(MAKE) --no-print-directory windows64 && build=$(WINDOWS64_BUILD); fi && \
	scripts/wine-session $$arch $$build/wine-prefix \
	  ctest --test-dir $$build --output-on-failure --no-tests=error --timeout 300
