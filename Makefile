# Thin wrapper over CMake; the build itself lives in CMakeLists.txt.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
INSTALL_RECORD ?= $(BUILD)/install_record.txt
CMAKE_FLAGS ?=
# Tests that build (make package, a tree of their own) use as many jobs as the suite.
export KESTROVANIA_JOBS := $(JOBS)
# sdl12-compat and SDL2 from Debian's archive, unpacked here, not installed.
COMPAT_DIR ?= $(BUILD)/sdl-compat
# The browser build (make web) and the port make web-run serves it on.
WEB_DIR    ?= $(BUILD)/web
WEB_PORT   ?= 8000
VERSION    := $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# A path as the user gave it: make expands nothing in a value from the command line or the
# environment ($ stays $). `q` makes it one shell word; a value that may hold a newline too
# reaches a recipe through the environment instead (install, uninstall).
raw = $(if $(filter command line environment,$(origin $(1))),$(value $(1)),$($(1)))
q = '$(subst ','\'',$(call raw,$(1)))'

.PHONY: all deps deps-test configure build run test test-compat test-distro test-asan bench fuzz install uninstall package \
        deps-web web web-run web-zip test-web format clean

all: build

# Building and playing need the run set; the test targets add the test tools.
deps:
	@sh tools/install-deps run

deps-test:
	@sh tools/install-deps test

deps-web:
	@sh tools/install-deps web

# Configure runs every time (it takes a second or two), so flags given in
# CMAKE_FLAGS reach a build directory configured before, and tests whose tools
# were installed since are picked up.
define configure_and_build
	cmake -S . -B $(call q,BUILD) $(CMAKE_FLAGS)
	cmake --build $(call q,BUILD) -j $(JOBS)
endef

configure: deps
	cmake -S . -B $(call q,BUILD) $(CMAKE_FLAGS)

build: deps
	$(configure_and_build)

# Playing needs the game alone (its images are in img/, committed): not the tests, nor the tools.
run: deps
	cmake -S . -B $(call q,BUILD) $(CMAKE_FLAGS)
	cmake --build $(call q,BUILD) -j $(JOBS) --target kestrovania
	$(call q,BUILD)/game/kestrovania

test: deps-test
	$(configure_and_build)
	cd $(call q,BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# Every test that loads SDL again, on sdl12-compat (the SDL 1.2 most
# distributions ship) put first on the library path; the build is the same.
# Where the system's SDL 1.2 is sdl12-compat (Debian 13), on that one.
test-compat: deps-test
	$(configure_and_build)
	libs=$$(sh tools/fetch-sdl-compat "$$(realpath -m -- $(call q,COMPAT_DIR))") && cd $(call q,BUILD) && \
	    if [ -n "$$libs" ]; then \
	        export LD_LIBRARY_PATH=$$libs$${LD_LIBRARY_PATH:+:$$LD_LIBRARY_PATH} \
	            LIBDECOR_PLUGIN_DIR=$${libs##*:}/libdecor/plugins-1; \
	    fi && \
	    KESTROVANIA_EXPECT_SDL=compat ctest --output-on-failure --timeout 300 -j $(JOBS) -L sdl

# A distribution's build of the checkout (a debian/ of the test's own, dpkg-buildpackage as a
# user who is not root, lintian, the suite under dh_auto_test): long, so not part of make test.
test-distro: deps-test
	cmake -S . -B $(call q,BUILD) $(CMAKE_FLAGS)
	cd $(call q,BUILD) && KESTROVANIA_DISTRO_TEST=1 ctest --output-on-failure -R '^install\.distro-build$$'

test-asan: deps-test
	cmake -S . -B $(call q,ASAN_BUILD) -DKESTROVANIA_SANITIZE=ON -DKESTROVANIA_WERROR=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(call q,ASAN_BUILD) -j $(JOBS)
	cd $(call q,ASAN_BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS) -LE nosan

bench: deps-test
	cmake -S . -B $(call q,BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTROVANIA_BENCH=ON -DKESTROVANIA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(call q,BENCH_BUILD) -j $(JOBS)
	cmake --build $(call q,BENCH_BUILD) --target run-benchmarks

# libFuzzer target for Database::load: the CMake target database_fuzz, in a clang tree of its own
# where everything is built under ASan + UBSan (KESTROVANIA_FUZZ).
# Seeds come from fuzz/corpus (committed); what the run finds goes to fuzz/corpus-run (ignored).
FUZZ_CMAKE_FLAGS = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
                   -DKESTROVANIA_FUZZ=ON -DKESTROVANIA_TESTS=OFF

fuzz: deps-test
	cmake -S . -B $(call q,FUZZ_BUILD) $(FUZZ_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(call q,FUZZ_BUILD) -j $(JOBS) --target database_fuzz
	mkdir -p fuzz/corpus-run
	$(call q,FUZZ_BUILD)/fuzz/database_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -timeout=20 -artifact_prefix=$(call q,FUZZ_BUILD)/ fuzz/corpus-run fuzz/corpus

# PREFIX may hold any character; uninstall takes away what the last install put there, as noted
# in INSTALL_RECORD, and leaves every folder that is not empty.
install: export KESTROVANIA_BUILD = $(call raw,BUILD)
install: export KESTROVANIA_PREFIX = $(call raw,PREFIX)
install: export KESTROVANIA_RECORD = $(call raw,INSTALL_RECORD)
install: build
	sh tools/install-tree "$$KESTROVANIA_BUILD" "$$KESTROVANIA_PREFIX" "$$KESTROVANIA_RECORD"

uninstall: export KESTROVANIA_RECORD = $(call raw,INSTALL_RECORD)
uninstall:
	sh tools/uninstall-tree "$$KESTROVANIA_RECORD"

# Two packages of one commit are the same bytes: gcc's __DATE__ and __TIME__ (the build line)
# and the times in the .debs come from SOURCE_DATE_EPOCH, the commit's time unless given.
# Read once, so a commit made while it builds changes nothing.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
package web-zip: export SOURCE_DATE_EPOCH := $(or $(shell git log -1 --format=%ct 2>/dev/null),$(shell date +%s))
endif
# The distribution's hardening flags where dpkg-buildflags is there (fortify, stack protector,
# relro, bind-now, PIE); a packager's flags already in the environment are taken as they are.
ifneq ($(shell command -v dpkg-buildflags 2>/dev/null),)
package_flag = $(shell DEB_BUILD_MAINT_OPTIONS='$(or $(DEB_BUILD_MAINT_OPTIONS),hardening=+all)' \
                       dpkg-buildflags --get $(1))
package: export CPPFLAGS ?= $(call package_flag,CPPFLAGS)
package: export CFLAGS ?= $(call package_flag,CFLAGS)
package: export CXXFLAGS ?= $(call package_flag,CXXFLAGS)
package: export LDFLAGS ?= $(call package_flag,LDFLAGS)
endif
package: build
	cd $(call q,BUILD) && cpack -G DEB

# The same game for a web browser (Emscripten), into WEB_DIR: index.html at its top.
web: deps-web
	sh tools/build-web $(call q,WEB_DIR)

web-run: web
	python3 tools/serve-web $(call q,WEB_DIR) $(WEB_PORT)

# As web game hosts take it; the build line's time is SOURCE_DATE_EPOCH's, as for package.
web-zip: web
	python3 tools/zip-web $(call q,WEB_DIR) $(call q,BUILD)/kestrovania-web-$(VERSION).zip

# The browser tests (label web) in headless Chromium, beside the desktop game they compare with.
test-web: deps-test deps-web
	$(configure_and_build)
	cd $(call q,BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS) -L web

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf -- $(call q,BUILD) $(call q,ASAN_BUILD) $(call q,BENCH_BUILD) $(call q,FUZZ_BUILD)
