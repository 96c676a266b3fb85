#!/bin/sh
# Builds the checkout the way a distribution does: a minimal debian/ of its own written into a
# scratch copy (debhelper, the cmake build system, rules that add nothing, Build-Depends of what a
# build needs), `dpkg-buildpackage -us -uc -b` as a user who is not root (where the test runs as
# root), with no display and, where it can, no network; lintian on the packages; dh_auto_test
# runs the suite as the build runs it. The project ships no debian/: distributions keep their own.
# Opt-in (an hour's part of CI's time): KESTROVANIA_DISTRO_TEST=1 (make test-distro).
# Usage: distro_build_test.sh SOURCE_DIR; exits 77 (skipped) with the reason.
set -eu

source=$1
. "$(dirname "$0")/scratch.sh"
[ "${KESTROVANIA_DISTRO_TEST:-}" = 1 ] || skip "opt-in: KESTROVANIA_DISTRO_TEST=1 (make test-distro)"
for tool in dpkg-buildpackage dh fakeroot lintian; do
    command -v $tool >/dev/null 2>&1 || skip "no $tool (debhelper, fakeroot, lintian)"
done
jobs=${KESTROVANIA_JOBS:-2}

. "$(dirname "$0")/copy_checkout.sh"
. "$(dirname "$0")/failed_tests.sh"

# A failed build keeps its folder, with the whole log, and names what failed: each failed test
# with its output, or else the log's end.
build_failed() {
    trap - EXIT
    chown -R "$(id -u):$(id -g)" "$work" 2>/dev/null || true
    if failed_tests "$work/build.log" >"$work/failed-tests"; then
        why="the tests that failed, with their output:
$(cat "$work/failed-tests")"
    else
        why=$(tail -n 30 "$work/build.log")
    fi
    fail "$1; kept $work (the whole log: $work/build.log): $why"
}

tree=$work/kestrovania-1.0.0
copy_checkout "$source" "$tree"
[ ! -e "$tree/debian" ] || fail "the checkout ships a debian/ folder"

# Build-Depends: what tools/install-deps installs for a build, less what build-essential has, and
# what the suite needs to run (its test set, less the benchmarks', the fuzzer's and this test's
# own tools), marked <!nocheck> as Debian marks what only the tests need: a clean build runs them.
package_set() {
    sed -n "/^$1=\"/,/^\"/p" "$source/tools/install-deps" | grep -v '"'
}
build_depends=$({
    package_set RUN_PACKAGES | grep -vx -e g++ -e make -e dpkg-dev
    package_set TEST_PACKAGES |
        grep -vx -e libbenchmark-dev -e libsqlite3-dev -e clang -e 'libclang-rt-.*' \
            -e debhelper -e fakeroot | sed 's/$/ <!nocheck>/'
} | tr '\n' ',' | sed 's/,/, /g; s/, $//')
mkdir "$tree/debian"
cat >"$tree/debian/control" <<CONTROL
Source: kestrovania
Section: games
Priority: optional
Maintainer: Test Packager <packager@example.org>
Build-Depends: debhelper-compat (= 13), $build_depends
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: kestrovania
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: small 2-D shoot-'em-up for one player
 A distribution's build of the game.

Package: kestrovania-dbtool
Section: utils
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: look into and change Kestrovania's variable store files
 A distribution's build of dbtool.

Package: libkestrovania-database1
Section: libs
Architecture: any
Multi-Arch: same
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: Kestrovania's variable store, shared library
 A distribution's build of the store's shared library.

Package: libkestrovania-database-dev
Section: libdevel
Architecture: any
Multi-Arch: same
Depends: libkestrovania-database1 (= \${binary:Version}), \${misc:Depends}
Description: Kestrovania's variable store, for other programs
 A distribution's build of the store's headers and libraries.
CONTROL
mkdir "$tree/debian/source"
echo '3.0 (quilt)' >"$tree/debian/source/format"
cat >"$tree/debian/rules" <<'RULES'
#!/usr/bin/make -f
%:
	dh $@ --buildsystem=cmake
RULES
chmod +x "$tree/debian/rules"
printf 'kestrovania (1.0.0-1) unstable; urgency=medium\n\n  * Built by a test.\n\n -- Test Packager <packager@example.org>  Thu, 01 Jan 2026 00:00:00 +0000\n' \
    >"$tree/debian/changelog"
cp "$source/dist/copyright" "$tree/debian/copyright"
printf 'usr/games\nusr/lib/games\nusr/share/games\nusr/share/applications\nusr/share/metainfo\nusr/share/icons\nusr/share/man/man6\nusr/share/doc/kestrovania\n' \
    >"$tree/debian/kestrovania.install"
printf 'usr/bin\nusr/share/man/man1\nusr/share/doc/kestrovania-dbtool\n' >"$tree/debian/kestrovania-dbtool.install"
printf 'usr/lib/*/lib*.so.*\nusr/share/doc/libkestrovania-database1\n' >"$tree/debian/libkestrovania-database1.install"
printf 'usr/include\nusr/lib/*/lib*.so\nusr/lib/*/lib*.a\nusr/lib/*/cmake\nusr/lib/*/pkgconfig\nusr/share/doc/libkestrovania-database-dev\n' \
    >"$tree/debian/libkestrovania-database-dev.install"

# As root: the build user is nobody, in a network namespace of its own.
run_as_builder() {
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$work"
        unshare -n runuser -u nobody -- env HOME="$work" "$@"
    else
        env HOME="$work" "$@"
    fi
}
(cd "$tree" && run_as_builder env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u KESTROVANIA_DISTRO_TEST \
    DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
    build_failed "dpkg-buildpackage failed"
grep -q 'dh_auto_test' "$work/build.log" || build_failed "dh_auto_test did not run"
grep -Eq '100% tests passed' "$work/build.log" || build_failed "the suite did not pass whole"

# The distribution's hardening reached the binaries, and lintian finds no fault in the packages.
lintian --tag-display-limit 0 "$work"/*.deb >"$work/lintian" 2>&1 || true
# (The changelog above is this test's own: a distribution's first upload would close its ITP bug.)
! grep -E '^[EW]: |hardening' "$work/lintian" | grep -v ' initial-upload-closes-no-bugs ' ||
    fail "lintian: $(cat "$work/lintian")"
grep -E 'tests passed|Skipped|Not Run' "$work/build.log" || true
