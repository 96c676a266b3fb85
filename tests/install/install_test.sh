#!/bin/sh
# Installs the build into a fresh prefix and checks it the way a player or a
# distribution would meet it.  Usage: install_test.sh CASE BUILD_DIR
set -eu

case_name=$1
build=$2
work=$(mktemp -d)
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill -KILL "$game_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

prefix=$work/prefix
app_id=org.kestrovania.Kestrovania
cmake --install "$build" --prefix "$prefix" >/dev/null

# Polls the log for a line; the game is slow to start under the sanitizers.
wait_for_line() {
    pattern=$1 log=$2 tries=400
    while ! grep -q "$pattern" "$log"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "no line matching '$pattern' in $log: $(cat "$log")"
        kill -0 "$game_pid" 2>/dev/null || fail "game ended early: $(cat "$log")"
        sleep 0.05
    done
}

last_line() {
    tail -n 1 "$1" | sed 's/^\[[^]]*\] [A-Z]*: *//'
}

# The launcher starts the game from any directory; SIGTERM ends it cleanly.
run_launcher() {
    mkdir "$work/elsewhere"
    cd "$work/elsewhere"
    SDL_VIDEODRIVER=dummy "$prefix/games/kestrovania" ignored-argument >"$work/log" 2>&1 &
    game_pid=$!
    wait_for_line 'fps: ' "$work/log"
    kill -TERM "$game_pid"
    status=0
    wait "$game_pid" || status=$?
    game_pid=""
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(last_line "$work/log")" = "Stop" ] || fail "last line is not Stop: $(cat "$work/log")"
    grep -q 'Assert failed' "$work/log" && fail "images not found: $(cat "$work/log")"
    return 0
}

# Without one of its images the installed game still says so and ends with 0.
missing_image() {
    rm "$prefix/share/games/kestrovania/img/hp.png"
    cd "$work"
    status=0
    SDL_VIDEODRIVER=dummy "$prefix/games/kestrovania" >"$work/log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(last_line "$work/log")" = "Assert failed" ] || fail "no Assert failed: $(cat "$work/log")"
    grep -q 'hp.png' "$work/log" || fail "the missing file is not named: $(cat "$work/log")"
}

layout() {
    for f in games/kestrovania lib/games/kestrovania/kestrovania; do
        [ -x "$prefix/$f" ] || fail "$f is not an executable"
    done
    for img in kestrovan shield enemy01 bullet01 bullet02 bg hp gameover; do
        [ -f "$prefix/share/games/kestrovania/img/$img.png" ] || fail "image $img.png not installed"
    done
    icon=$prefix/share/icons/hicolor/32x32/apps/kestrovania.png
    [ "$(identify -format '%m %wx%h' "$icon")" = "PNG 32x32" ] || fail "no 32x32 PNG icon"
    desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop entry"
    grep -qx 'Exec=kestrovania' "$prefix/share/applications/$app_id.desktop" || fail "Exec line"
    # Software centres list the game from its metainfo, found by the desktop entry's id.
    metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
    appstreamcli validate --no-net "$metainfo" >"$work/validate" 2>&1 ||
        fail "metainfo does not validate: $(cat "$work/validate")"
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch $app_id.desktop"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metainfo"
    page=$prefix/share/man/man6/kestrovania.6
    MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings" || fail "man -l failed"
    [ ! -s "$work/warnings" ] || fail "man page warnings: $(cat "$work/warnings")"
    grep -q 'Left Alt + F4' "$work/page" || fail "man page lacks the keys"
}

# The .deb holds the same layout under /usr and depends on SDL's runtime, classic or compat.
package() {
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
    deb=$(ls "$work"/pkg/kestrovania_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in libsdl1.2debian libsdl1.2-compat libsdl-image1.2; do
        echo "$depends" | grep -q "$d" || fail "$d missing from Depends: $depends"
    done
    dpkg-deb -c "$deb" >"$work/contents"
    for f in ./usr/games/kestrovania ./usr/lib/games/kestrovania/kestrovania \
        ./usr/share/games/kestrovania/img/bg.png ./usr/share/applications/$app_id.desktop \
        ./usr/share/metainfo/$app_id.metainfo.xml \
        ./usr/share/icons/hicolor/32x32/apps/kestrovania.png ./usr/share/man/man6/kestrovania.6; do
        grep -q " $f\$" "$work/contents" || fail "$f not in the package"
    done
}

# The store's -dev package beside the game's: header, static library, CMake and pkg-config files.
dev_package() {
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
    deb=$(ls "$work"/pkg/libkestrovania-database-dev_*.deb)
    [ "$(dpkg-deb -f "$deb" Section)" = "libdevel" ] || fail "not in section libdevel"
    dpkg-deb -c "$deb" >"$work/contents"
    for f in ./usr/include/kestrovania/database.h ./usr/lib/libkestrovania-database.a \
        ./usr/lib/pkgconfig/kestrovania-database.pc \
        ./usr/lib/cmake/KestrovaniaDatabase/KestrovaniaDatabaseConfig.cmake; do
        grep -q " $f\$" "$work/contents" || fail "$f not in the -dev package"
    done
    ! grep -q ' ./usr/games/' "$work/contents" || fail "the game is in the -dev package"
}

case $case_name in
    run) run_launcher ;;
    missing-image) missing_image ;;
    layout) layout ;;
    package) package ;;
    dev-package) dev_package ;;
    *) fail "unknown case $case_name" ;;
esac
