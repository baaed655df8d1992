# make deb: the Debian package of the program, built as a packager builds it
# (the compiler flags of dpkg-buildflags with every hardening feature, no
# tests). make test-deb checks it: lintian, then an install, a start of the
# installed program, and a removal that leaves nothing.
DEB_BUILD ?= build-deb

CI_EXTRA += test-deb

.PHONY: deb test-deb

deb: deps
	@scripts/install-deps extra/deb
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DROUTER_BUILD_TESTS=OFF -DROUTER_WERROR=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(DEB_BUILD) -j $(JOBS)
	rm -f $(DEB_BUILD)/midi-router_*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/midi-router_*.deb

test-deb: deb
	scripts/check-package $$(ls $(DEB_BUILD)/midi-router_*.deb)
