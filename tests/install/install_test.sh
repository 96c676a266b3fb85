#!/bin/sh
# Installs the build into a fresh prefix (with a blank in its name) and checks it
# the way a player or a distribution would meet it.
# Usage: install_test.sh CASE BUILD_DIR SOURCE_DIR
set -eu

case_name=$1
build=$2
source=$3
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

prefix="$work/my games"
app_id=org.kestrovania.Kestrovania
entry=$prefix/share/applications/$app_id.desktop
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

# What appstreamcli finds wrong with a metainfo file, one line each. The game has no homepage, which
# AppStream 1.0 (Debian 13) warns of and 0.16 (Debian 12) does not; that warning alone is no fault.
metainfo_problems() {
    appstreamcli validate --no-net --no-color "$1" 2>&1 | grep -E '^[EW]: ' |
        grep -v ': url-homepage-missing$' || true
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
    # Software centres list no application without an icon of 64 pixels or more.
    for size in 32 64 128; do
        icon=$prefix/share/icons/hicolor/${size}x$size/apps/kestrovania.png
        [ "$(identify -format '%m %wx%h' "$icon")" = "PNG ${size}x$size" ] || fail "no ${size}x$size PNG icon"
    done
    # desktop-file-validate exits 0 after errors and hints alike: anything it says is a fault.
    desktop-file-validate "$entry" >"$work/said" 2>&1 || fail "desktop entry: $(cat "$work/said")"
    [ ! -s "$work/said" ] || fail "desktop entry: $(cat "$work/said")"
    grep -qx 'Icon=kestrovania' "$entry" || fail "Icon is not the theme's name kestrovania"
    grep -qx 'Categories=Game;ArcadeGame;' "$entry" || fail "Categories: $(grep Categories "$entry")"
    # Software centres list the game from its metainfo, found by the desktop entry's id.
    metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
    metainfo_problems "$metainfo" >"$work/validate"
    [ ! -s "$work/validate" ] || fail "metainfo does not validate: $(cat "$work/validate")"
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch $app_id.desktop"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metainfo"
    # appstreamcli takes an empty rating (fit for everyone); a game of shooting ships down is not.
    # A screenshot must have an address that serves one: the reserved example names never do.
    python3 - "$metainfo" <<'PY' || fail "metainfo content"
import sys
import xml.etree.ElementTree as ET
from urllib.parse import urlparse

root = ET.parse(sys.argv[1]).getroot()
ratings = root.findall("content_rating")
levels = {a.get("id"): a.text for r in ratings for a in r.findall("content_attribute")}
if [r.get("type") for r in ratings] != ["oars-1.1"]:
    sys.exit("FAILED: not one oars-1.1 content rating")
if levels.get("violence-cartoon") not in ("mild", "moderate", "intense"):
    sys.exit("FAILED: no cartoon violence in the content rating: %s" % levels)
for image in root.iter("image"):
    host = urlparse(image.text or "").hostname or ""
    labels = host.split(".")
    if labels[-1] in ("", "example", "invalid", "test", "localhost") or labels[-2:-1] == ["example"]:
        sys.exit("FAILED: screenshot at an address that serves nothing: %s" % image.text)
PY
    page=$prefix/share/man/man6/kestrovania.6.gz
    MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings" || fail "man -l failed"
    [ ! -s "$work/warnings" ] || fail "man page warnings: $(cat "$work/warnings")"
    grep -q 'Left Alt + F4' "$work/page" || fail "man page lacks the keys"
}

# The desktop entry starts the game from a session whose PATH lacks the prefix's games/ (with no
# display it ends at once with 100, after its first lines). Exec is read as the entry's rules
# say: the value's escapes, then its words, quoted or not, then %% for %; one word a line.
exec_words() {
    python3 - "$1" <<'PY'
import re
import sys

escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("Exec="):
        value = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), "\\" + m.group(1)),
                       line[len("Exec="):].rstrip("\n"))
words = re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', value)
for quoted, plain in words:
    word = re.sub(r'\\([`"$\\])', r"\1", quoted) if quoted else plain
    print(word.replace("%%", "%"))
PY
}

# The value of KEY in the entry's [Desktop Entry] group, as a launcher reads it.
entry_value() {
    awk -v key="$1" '/^\[/ { group = $0; next }
        group == "[Desktop Entry]" && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$entry"
}

# What a menu does with the entry: shows it (an application, not hidden), with the theme's icon
# installed, and starts the game without a terminal beside it.
desktop_entry() {
    [ "$(entry_value Type)" = Application ] || fail "Type is $(entry_value Type)"
    [ "$(entry_value Terminal)" = false ] || fail "Terminal is '$(entry_value Terminal)', not false"
    for key in NoDisplay Hidden; do
        [ "$(entry_value $key)" != true ] || fail "$key=true: no menu shows the game"
    done
    [ -f "$prefix/share/icons/hicolor/64x64/apps/$(entry_value Icon).png" ] ||
        fail "no icon $(entry_value Icon) in the theme"
    [ "$(exec_words "$entry")" = "$prefix/games/kestrovania" ] || fail "Exec is $(grep Exec "$entry")"
    cd "$work"
    status=0
    env PATH=/usr/bin:/bin SDL_VIDEODRIVER=nosuchdriver "$(exec_words "$entry")" >"$work/log" 2>&1 ||
        status=$?
    [ "$status" -eq 100 ] || fail "status $status: $(cat "$work/log")"
    grep -q 'Start' "$work/log" || fail "the game did not start: $(cat "$work/log")"
}

# Launcher paths with the entry's reserved characters: quoted and escaped so that a launcher reads
# the path back, and desktop-file-validate finds nothing to say.
desktop_quoting() {
    for path in /usr/games/kestrovania "/opt/my games/games/kestrovania" \
        '/opt/a"b`c$d\e%f;g/games/kestrovania' "/opt/new
line/games/kestrovania" '/opt/back\nslash/games/kestrovania'; do
        cmake -DKESTROVANIA_LAUNCHER="$path" -DKESTROVANIA_TEMPLATE="$source/dist/$app_id.desktop.in" \
            -DKESTROVANIA_ENTRY="$work/$app_id.desktop" -P "$source/cmake/desktop_entry.cmake" >/dev/null
        [ "$(exec_words "$work/$app_id.desktop")" = "$path" ] ||
            fail "$path read back as $(exec_words "$work/$app_id.desktop")"
        desktop-file-validate "$work/$app_id.desktop" >"$work/said" 2>&1 || true
        [ ! -s "$work/said" ] || fail "$path: $(cat "$work/said")"
    done
}

# Prefixes with characters that the shell, globs, CMake's lists or the record's lines could take
# for their own; each below a folder of the user's, with a folder of theirs beside it.
odd_prefixes() {
    printf '%s\0' "my games" "games [v1]" "star*" "what?" "semi;colon" "dollar\$HOME" "it's" \
        "new
line" "-dash"
}

# find_all: every path under $work/x (made by the test), each ended by a NUL, sorted.
find_all() {
    find "$work/x" -print0 | LC_ALL=C sort -z
}

# uninstall_prefix NAME: make install twice and make uninstall leave the tree as it was; then,
# with a file of the user's in every folder an install made, make uninstall takes away all it
# put there and no folder that holds anything.
uninstall_prefix() {
    root="$work/x/$1/prefix"
    record="$work/$1.record"
    mkdir -p "$root/share/mine" "$work/x/other"
    echo mine >"$root/share/mine/file"
    echo theirs >"$work/x/other/file"
    find_all >"$work/before"
    install_into "$root" "$record"
    install_into "$root" "$record"
    [ -x "$root/games/kestrovania" ] && [ -f "$root/share/icons/hicolor/64x64/apps/kestrovania.png" ] ||
        fail "$1: not installed: $(cat "$work/out")"
    make_uninstall "$1" "$record"
    find_all >"$work/after"
    cmp -s "$work/before" "$work/after" || fail "$1: not as before: $(differences "$work/before" "$work/after")"

    install_into "$root" "$record"
    sh "$source/tools/uninstall-tree" --entries dir "$record" >"$work/made"
    [ -s "$work/made" ] || fail "$1: no folder on the record"
    xargs -0 sh -c 'for d; do echo notes >"$d/user notes"; printf "%s\0%s\0" "$d" "$d/user notes"; done' \
        sh <"$work/made" >"$work/kept"
    make_uninstall "$1" "$record"
    LC_ALL=C sort -z "$work/before" "$work/kept" >"$work/expected"
    find_all >"$work/after"
    cmp -s "$work/expected" "$work/after" ||
        fail "$1: not as expected: $(differences "$work/expected" "$work/after")"
    rm -rf "$work/x"
}

differences() {
    tr '\0' '\n' <"$1" >"$1.txt"
    tr '\0' '\n' <"$2" >"$2.txt"
    diff "$1.txt" "$2.txt" || true
}

install_into() {
    sh "$source/tools/install-tree" "$build" "$1" "$2" >"$work/out" 2>&1 || fail "install: $(cat "$work/out")"
}

make_uninstall() {
    env -u MAKEFLAGS -u MAKELEVEL make -s -C "$source" uninstall INSTALL_RECORD="$2" >"$work/out" 2>&1 ||
        fail "$1: make uninstall: $(cat "$work/out")"
}

uninstall() {
    odd_prefixes >"$work/names"
    count=$(tr -cd '\0' <"$work/names" | wc -c)
    i=1
    # One name a turn, its newline kept: the names' own newlines are carried as \001.
    while [ "$i" -le "$count" ]; do
        name=$(tr '\0\n' '\n\001' <"$work/names" | sed -n "${i}p" | tr '\001' '\n')
        uninstall_prefix "$name"
        i=$((i + 1))
    done
}

# The three packages as `make package` makes them, made by the case `packages` for the cases that
# look into them: from two copies of the checkout in folders of different names and depths (the
# build path is what reproducibility checks vary first), kept, so a second `make test` builds
# little. Each builds what it packages, without the tests, with the jobs the suite has.
trees=$build/test-make-package
first=$trees/kestrovania
second=$trees/elsewhere/at/another-depth/checkout-2
packages=$first/build
jobs=${KESTROVANIA_JOBS:-2}

. "$(dirname "$0")/copy_checkout.sh"

# make_in_tree TREE TARGET [ENV_OPTION...]: make package as it is by default, without flags a
# packager's build around the test may have set.
make_in_tree() {
    tree=$1 target=$2
    shift 2
    env -u MAKEFLAGS -u MAKELEVEL -u CPPFLAGS -u CFLAGS -u CXXFLAGS -u LDFLAGS -u DEB_BUILD_MAINT_OPTIONS \
        "$@" make -s -C "$tree" "$target" JOBS="$jobs" \
        CMAKE_FLAGS="-DKESTROVANIA_TESTS=OFF -DCMAKE_BUILD_TYPE=None" >"$work/make" 2>&1 ||
        fail "make $target in $tree: $(cat "$work/make")"
}

# expect_build_line EPOCH: the game of the package in $packages gives its build line as of EPOCH.
expect_build_line() {
    rm -rf "$work/x"
    dpkg-deb -x "$packages"/kestrovania_*.deb "$work/x"
    status=0
    SDL_VIDEODRIVER=nosuchdriver "$work/x/usr/lib/games/kestrovania/kestrovania" >"$work/log" 2>&1 ||
        status=$?
    [ "$status" -eq 100 ] || fail "status $status: $(cat "$work/log")"
    expected="Build: $(LC_ALL=C date -u -d "@$1" '+%b %e %Y %H:%M:%S')"
    grep -q "INFO: $expected\$" "$work/log" || fail "no '$expected': $(cat "$work/log")"
}

# The commit's time, or a SOURCE_DATE_EPOCH given from outside, is the build line's. The first
# tree is built for another time before, as a developer's tree was built before; make package
# there reads the commit's time from git itself. Both trees give the same bytes.
make_packages() {
    gitdir=$(git -C "$source" rev-parse --absolute-git-dir 2>/dev/null) || gitdir=""
    epoch=${SOURCE_DATE_EPOCH:-$( [ -z "$gitdir" ] || git -C "$source" log -1 --format=%ct)}
    [ -n "$epoch" ] || {
        echo "not a git checkout: the build line is compared with a time of the test's"
        epoch=$(date +%s)
    }
    copy_checkout "$source" "$first"
    copy_checkout "$source" "$second"
    rm -f "$first"/build/*.deb "$second"/build/*.deb
    make_in_tree "$first" package SOURCE_DATE_EPOCH=$((epoch - 90061))
    expect_build_line $((epoch - 90061))
    if [ -n "$gitdir" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        make_in_tree "$first" package -u SOURCE_DATE_EPOCH GIT_DIR="$gitdir"
        # The commit make read, should one have been made since the copy.
        epoch=$(git -C "$source" log -1 --format=%ct)
    else
        make_in_tree "$first" package SOURCE_DATE_EPOCH="$epoch"
    fi
    expect_build_line "$epoch"
    make_in_tree "$second" package SOURCE_DATE_EPOCH="$epoch"
    [ "$(ls "$packages"/*.deb | wc -l)" -eq 4 ] || fail "not four packages: $(ls "$packages")"
    for deb in "$packages"/*.deb; do
        cmp "$deb" "$second/build/${deb##*/}" || fail "${deb##*/} differs between two folders"
    done
}

# The distribution's hardening in a packaged binary: bind-now, relro, PIE, stack protector and
# fortified calls.
expect_hardened() {
    readelf -d "$1" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "$1: no bind-now"
    readelf -lW "$1" | grep -q GNU_RELRO || fail "$1: no relro"
    readelf -hW "$1" | grep -q 'DYN (Position-Independent Executable' || fail "$1: not PIE"
    objdump -T "$1" >"$work/symbols"
    grep -q '__stack_chk_fail' "$work/symbols" || fail "$1: no stack protector"
    grep -Eq '__[a-z]+_chk\b' "$work/symbols" || fail "$1: no fortified calls"
}

expect_contents() {
    dpkg-deb -c "$1" >"$work/contents"
    shift
    for f; do
        grep -q " $f\$" "$work/contents" || fail "$f not in the package"
    done
}

# Depends, as dpkg-shlibdeps gives it: each of the packages named, with a version; libc6's at
# least the newest GLIBC_ version the binary's symbols ask for.
expect_computed_depends() {
    deb=$1 binary=$2
    shift 2
    depends=$(dpkg-deb -f "$deb" Depends)
    for d; do
        pattern=$(printf '%s' "$d" | sed 's/[+.]/\\&/g')
        echo "$depends" | grep -Eq "(^|, )$pattern \(>= [^)]+\)" ||
            fail "no versioned $d in Depends: $depends"
    done
    mkdir -p "$work/x"
    dpkg-deb -x "$deb" "$work/x"
    needed=$(objdump -T "$work/x/$binary" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
    given=$(echo "$depends" | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
    dpkg --compare-versions "$given" ge "$needed" || fail "libc6 (>= $given), but $binary needs GLIBC_$needed"
}

# The game's .deb holds the same layout under /usr; dbtool is not in it.
package() {
    deb=$(ls "$packages"/kestrovania_*.deb)
    expect_computed_depends "$deb" usr/lib/games/kestrovania/kestrovania \
        libc6 libgcc-s1 libstdc++6 libsdl1.2debian libsdl-image1.2
    expect_contents "$deb" ./usr/games/kestrovania ./usr/lib/games/kestrovania/kestrovania \
        ./usr/share/games/kestrovania/img/bg.png ./usr/share/applications/$app_id.desktop \
        ./usr/share/metainfo/$app_id.metainfo.xml ./usr/share/man/man6/kestrovania.6.gz \
        ./usr/share/icons/hicolor/32x32/apps/kestrovania.png \
        ./usr/share/icons/hicolor/64x64/apps/kestrovania.png \
        ./usr/share/icons/hicolor/128x128/apps/kestrovania.png \
        ./usr/share/doc/kestrovania/copyright ./usr/share/doc/kestrovania/changelog.gz
    ! grep -q ' ./usr/bin/' "$work/contents" || fail "a general tool in the games package"
    expect_hardened "$work/x/usr/lib/games/kestrovania/kestrovania"
    exec_words "$work/x/usr/share/applications/$app_id.desktop" >"$work/exec"
    [ "$(cat "$work/exec")" = /usr/games/kestrovania ] || fail "the package's Exec is $(cat "$work/exec")"
}

# The store's shared library in a package named by its soname, as Debian's libraries are: in the
# multiarch folder, beside the same package of another architecture; Depends from
# dpkg-shlibdeps, a shlibs file for the packages built against it, ldconfig by dpkg's trigger and
# no maintainer script.
runtime_package() {
    deb=$(ls "$packages"/libkestrovania-database1_*.deb)
    [ "$(dpkg-deb -f "$deb" Section)" = "libs" ] || fail "not in section libs"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "same" ] || fail "not Multi-Arch: same: $(dpkg-deb -f "$deb")"
    lib=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    expect_computed_depends "$deb" "$lib/libkestrovania-database.so.1" libc6 libstdc++6
    expect_contents "$deb" "$lib/libkestrovania-database.so.1 -> libkestrovania-database.so.1.0.0" \
        "$lib/libkestrovania-database.so.1.0.0" ./usr/share/doc/libkestrovania-database1/copyright
    ! grep -Eq ' ./usr/(include|games|bin)/|\.so -> |\.a$' "$work/contents" ||
        fail "development files or programs in the runtime package: $(cat "$work/contents")"
    dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control"
    ! grep -Eq 'preinst|postinst|prerm|postrm' "$work/control" ||
        fail "maintainer scripts: $(cat "$work/control")"
    [ "$(dpkg-deb -I "$deb" triggers)" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger"
    dpkg-deb -I "$deb" shlibs | grep -qx 'libkestrovania-database 1 libkestrovania-database1 (>= [0-9.]*)' ||
        fail "shlibs: $(dpkg-deb -I "$deb" shlibs)"
    readelf -d "$work/x/$lib/libkestrovania-database.so.1" | grep -q 'SONAME.*libkestrovania-database\.so\.1\]' ||
        fail "the packaged library's soname"
}

# The store's -dev package: header, static library, CMake and pkg-config files, in the multiarch
# library folder, installable beside the same package of another architecture, depending on the
# C++ runtime and C library it is built against; the format's description where the header says.
dev_package() {
    deb=$(ls "$packages"/libkestrovania-database-dev_*.deb)
    [ "$(dpkg-deb -f "$deb" Section)" = "libdevel" ] || fail "not in section libdevel"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "same" ] || fail "not Multi-Arch: same: $(dpkg-deb -f "$deb")"
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    lib=./usr/lib/$multiarch
    dpkg-deb -x "$deb" "$work/x"
    doc=$(grep -o '/usr/share/doc/[^ ]*store-format\.md' "$work/x/usr/include/kestrovania/database.h") ||
        fail "the header names no installed format document"
    expect_contents "$deb" ./usr/include/kestrovania/database.h "$lib/libkestrovania-database.a" \
        "$lib/libkestrovania-database.so -> libkestrovania-database.so.1" \
        "$lib/pkgconfig/kestrovania-database.pc" \
        "$lib/cmake/KestrovaniaDatabase/KestrovaniaDatabaseConfig.cmake" \
        ./usr/share/doc/libkestrovania-database-dev/copyright ".$doc"
    # Files of the same path in two architectures' packages must be the same: every one is below
    # the multiarch folder or holds nothing of the architecture.
    ! grep -v -e "^d" -e " $lib/" -e ' ./usr/include/' -e ' ./usr/share/doc/' "$work/contents" ||
        fail "files out of the multiarch folder: $(cat "$work/contents")"
    ! grep -rqF "$multiarch" "$work/x/usr/include" "$work/x/usr/share" ||
        fail "the architecture named outside the multiarch folder"
    [ "$(head -n 1 "$work/x/$lib/pkgconfig/kestrovania-database.pc")" = prefix=/usr ] ||
        fail "the .pc's prefix: $(head -n 1 "$work/x/$lib/pkgconfig/kestrovania-database.pc")"
    ! grep -Eq ' ./usr/(games|bin)/' "$work/contents" || fail "a program in the -dev package"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$depends" | grep -Eq 'libstdc\+\+-[0-9]+-dev' || fail "no C++ runtime in Depends: $depends"
    echo "$depends" | grep -q 'libc6-dev' || fail "no C library in Depends: $depends"
    echo "$depends" | grep -Eq '(^|, )libkestrovania-database1 \(= [^)]+\)' ||
        fail "no libkestrovania-database1 of the same version in Depends: $depends"
}

# dbtool, a general tool, has its own package, in /usr/bin.
dbtool_package() {
    deb=$(ls "$packages"/kestrovania-dbtool_*.deb)
    [ "$(dpkg-deb -f "$deb" Section)" = "utils" ] || fail "not in section utils"
    expect_computed_depends "$deb" usr/bin/dbtool libc6 libgcc-s1 libstdc++6
    expect_contents "$deb" ./usr/bin/dbtool ./usr/share/man/man1/dbtool.1.gz \
        ./usr/share/doc/kestrovania-dbtool/copyright ./usr/share/doc/kestrovania-dbtool/changelog.gz \
        ./usr/share/doc/kestrovania-dbtool/store-format.md
    expect_hardened "$work/x/usr/bin/dbtool"
}

# Debian's own checks: no error, no warning and no hardening tag on any package (README says why
# the other informational tags stay).
lintian_clean() {
    lintian --tag-display-limit 0 "$packages"/*.deb >"$work/lintian" 2>&1 || true
    # lintian's metainfo check is appstreamcli's, with the homepage warning too: the same file is
    # judged here without it.
    if [ -z "$(metainfo_problems "$source/dist/$app_id.metainfo.xml")" ]; then
        grep -v '^W: kestrovania: appstream-metadata-validation-failed ' "$work/lintian" \
            >"$work/lintian-kept" || true
        mv "$work/lintian-kept" "$work/lintian"
    fi
    ! grep -E '^[EW]: |hardening' "$work/lintian" || fail "lintian: $(cat "$work/lintian")"
}

# A software centre's catalogue made from the unpacked .deb keeps the game, with its icons.
compose() {
    mkdir "$work/root"
    dpkg-deb -x "$packages"/kestrovania_*.deb "$work/root"
    appstreamcli compose --no-net --no-color --origin=kestrovania --result-root="$work/catalogue" \
        "$work/root" >"$work/compose" 2>&1 || fail "compose: $(cat "$work/compose")"
    zcat "$work/catalogue/usr/share/swcatalog/xml/kestrovania.xml.gz" >"$work/catalogue.xml" ||
        fail "no catalogue: $(cat "$work/compose")"
    grep -q "<id>$app_id</id>" "$work/catalogue.xml" || fail "the game left out: $(cat "$work/compose")"
    grep -q '<icon type="cached" width="128" height="128">' "$work/catalogue.xml" ||
        fail "no 128 pixel icon in the catalogue"
}

case $case_name in
    packages) make_packages ;;
    uninstall) uninstall ;;
    run) run_launcher ;;
    missing-image) missing_image ;;
    layout) layout ;;
    desktop-entry) desktop_entry ;;
    desktop-quoting) desktop_quoting ;;
    package) package ;;
    dev-package) dev_package ;;
    runtime-package) runtime_package ;;
    dbtool-package) dbtool_package ;;
    lintian) lintian_clean ;;
    compose) compose ;;
    *) fail "unknown case $case_name" ;;
esac
