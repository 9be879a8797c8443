# SPDX-License-Identifier: MIT
# The two commands a newcomer needs: `make demo` and `make test`. Each installs what is missing.
# Qt's CMake package looks for xkbcommon's development files, which qt6-base-dev does not bring.
PACKAGES := cmake ninja-build g++ qt6-base-dev libxkbcommon-dev qt6-qpa-plugins libgtest-dev \
            libgmock-dev xvfb xauth xdotool xclip x11-utils openbox fonts-dejavu-core e2fsprogs \
            xfsprogs btrfs-progs git
BENCH_PACKAGES := libbenchmark-dev inotify-tools fswatch python3-watchdog
# The 32-bit Windows build (python3 packs its archives), and Wine with a display of its
# own to test it.
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-i686-posix googletest python3 wine wine32:i386 \
                    xvfb xauth xdotool xclip x11-utils openbox imagemagick
PACKAGE_PACKAGES := dpkg-dev file lintian
LINT_PACKAGES := clang-format clang-tidy

JOBS ?= $(shell nproc)

# Installs what is missing, waiting for the package manager's lock if another install holds it.
install_missing = @tools/install-packages $(1)

.PHONY: deps build test asan tsan format-check tidy demo bench soak package clean windows test-windows windows-zip windows-sdk

deps:
	$(call install_missing,$(PACKAGES))

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS) --label-exclude soak-long

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) --label-exclude 'soak-long|no-asan'

# The suites under ThreadSanitizer. The end-to-end runs on a real X server are left out: the X
# client libraries under Qt's window are not instrumented and their locking reads as faults.
# The stress test counts exactly, and ThreadSanitizer's slowness widens the one clock tick within
# which a new folder's entry cannot be told from one that came along: it runs in the other builds.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) --label-exclude 'soak-long|no-asan|e2e' -E ChangeNotifyStress

# Every C++ file of the tree formatted as .clang-format has it.
format-check:
	$(call install_missing,$(LINT_PACKAGES))
	@.ci/format-check

# clang-tidy with .clang-tidy over every source the default build compiles; any finding fails. A
# configure is enough: nothing needs to be built first.
tidy: deps
	$(call install_missing,$(LINT_PACKAGES))
	cmake --preset default
	JOBS=$(JOBS) .ci/tidy build/default

# Only the program, not the suites. Without a usable display the program itself says so, and how
# to run it under a virtual one.
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target WendrelDemo
	build/default/demo/WendrelDemo

bench: deps
	$(call install_missing,$(BENCH_PACKAGES))
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	@if [ -x bench/run ]; then bench/run; else echo "No benchmarks yet."; exit 1; fi

soak: build
	ctest --preset default --label-regex soak --output-on-failure

# The Debian packages, from a Release build of their own (no tests), into build/. The changelog's
# entry for the version is checked before CPack runs, which would bury that error under one of its
# own. Optimised as the tested and measured builds are, and as Debian builds its packages (-O2),
# not at CMake's -O3 for Release, where GCC 12 also warns falsely of overlapping copies inside
# std::string (-Wrestrict).
RELEASE_DIR := build/release
package: deps
	$(call install_missing,$(PACKAGE_PACKAGES))
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DWENDREL_BUILD_TESTS=OFF
	cmake -D CPACK_PACKAGE_VERSION=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(RELEASE_DIR)/CMakeCache.txt) \
	  -P cmake/debian/CheckChangelog.cmake
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	rm -f build/wendrel-demo_*.deb build/libwendrel-dev_*.deb
	cd $(RELEASE_DIR) && cpack -D CPACK_OUTPUT_FILE_PREFIX=$(CURDIR)/build
	lintian --fail-on error build/wendrel-demo_*.deb build/libwendrel-dev_*.deb

windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

test-windows: windows
	tests/support/wine-session.sh build/win32 ctest --preset win32 -j $(JOBS)

windows-zip: windows
	cmake --build --preset win32 --target windows-zip

windows-sdk: windows
	cmake --build --preset win32 --target windows-sdk

clean:
	rm -rf build
