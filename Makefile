# Front door: make build, make test, make bench, make demo, make install, make fuzz.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# Lets a clone in another folder reuse what this machine's compiler cache already holds.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all bootstrap frontend build build-asan build-tsan test test-cpp test-asan test-tsan \
	test-frontend test-e2e windows windows-installer test-windows portable test-portable deb release \
	bench bench-windows demo install fuzz format clean

all: build

bootstrap:
	@scripts/bootstrap

frontend: bootstrap
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

build: frontend
	@cmake --preset release >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)

build-tsan: bootstrap
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target zandrel_concurrency_tests

test-cpp: build
	@cd build && ctest $(CTEST_FLAGS)

test-asan: build-asan
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1 ctest $(CTEST_FLAGS) -LE no-sanitizer

test-tsan: build-tsan
	@cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_FLAGS) -L concurrency

# The front end's types (svelte-check: TypeScript and the Svelte components), then Vitest.
test-frontend: frontend
	@if [ -f frontend/package.json ]; then \
	  cd frontend && npm run --silent check -- --fail-on-warnings && npm run --silent test; fi

test-e2e: build
	@if [ -f e2e/package.json ]; then cd e2e && npm run --silent test; fi

# Windows: build/windows/zandrel.exe, cross-compiled with mingw-w64 (front end embedded).
windows: frontend
	@cmake --preset windows >/dev/null
	@cmake --build build/windows -j $(JOBS) --target zandrel

# The Windows downloads: build/windows/package/zandrel-setup-VERSION.exe (NSIS, per-user
# installer) and zandrel-VERSION-windows-x64.zip (the bare zandrel.exe).
windows-installer: windows
	@cmake --build build/windows -j $(JOBS) --target zandrel_package

# The Windows test program and the end-to-end runs of zandrel.exe, its window (with a stand-in
# Edge), its tray (with a stand-in hand, tray_poke.exe) and its installer, under Wine.
test-windows: windows-installer
	@cmake --build build/windows -j $(JOBS) --target zandrel_tests fake_edge tray_poke
	@scripts/test-windows build/windows

# The portable Linux build in build/portable/bin (scripts/build-portable): an executable that
# needs only glibc 2.31 or newer, libgcc_s and libcurl.so.4 from the system, and the window's
# module. The first run makes a Debian 11 root file system to link against (in
# ~/.cache/zandrel-rootfs, kept between runs).
portable: frontend
	@JOBS=$(JOBS) scripts/build-portable build/portable

# The portable build run in Debian 11 and Debian 13 root file systems (scripts/test-portable).
test-portable: portable
	@scripts/test-portable build/portable/bin

# build/portable/package/zandrel_VERSION_amd64.deb of the portable build, checked by lintian
# and installed, run, removed and purged in a Debian 12 root file system (scripts/test-deb).
deb: portable
	@version=$$(build/portable/bin/zandrel --version | sed -n 's/^zandrel \([^ ]*\) .*/\1/p') && \
	deb=$$(scripts/make-deb -v "$$version" -e build/portable/bin/zandrel \
	  -m build/portable/bin/zandrel-window.so build/portable/package) && \
	scripts/test-deb "$$deb"

# A signed release for the release host in build/release: the stripped portable Linux
# executable (tested in Debian 11 and 13 first) with its .deb,
# zandrel.exe (with the installer and zip once `make windows-installer` exists), a minisign
# signature beside every file and each platform's manifest (current.json, or dev.json with
# CHANNEL=dev). See README.md, "Making and publishing a release".
#   make release VERSION=0.2.0 KEY=~/.minisign/zandrel-release.key [CHANNEL=current|dev]
#       [RELEASE_HOST=https://releases.zandrel.app]
CHANNEL ?= current
RELEASE_HOST ?= https://releases.zandrel.app
release: frontend
	@scripts/build-release "$(VERSION)" "$(KEY)" "$(CHANNEL)" "$(RELEASE_HOST)" "$(JOBS)"

test: test-cpp test-asan test-tsan test-frontend test-e2e test-windows

bench: bootstrap
	@if [ -x scripts/bench ]; then scripts/bench; else echo "no benchmarks yet"; fi

# The Windows figures alone: zandrel.exe under Wine beside the Linux program (scripts/bench).
bench-windows: windows
	@BENCH_SKIP="hash download slow memory items liveries typing $(BENCH_SKIP)" scripts/bench

# Fuzzes every parser of outside input for FUZZ_SECONDS each (default 60); not part of `make test`.
fuzz:
	@scripts/fuzz

demo: build
	@build/bin/zandrel demo

install: build
	@cmake --install build --prefix $(PREFIX)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build
