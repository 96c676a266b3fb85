#!/bin/sh
# tools/fetch-sdl-compat against stand-ins for apt-cache, apt-get and
# dpkg-query serving small packages built here: the folder is marked unpacked
# only once its libraries check out, and a marked folder fetches nothing.
# Usage: fetch_sdl_compat_test.sh CASE SOURCE_DIR
set -eu

case_name=$1
source=$2
. "$(dirname "$0")/scratch.sh"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
echo 'int kestrovania_stand_in(void) { return 0; }' >"$work/lib.c"
cc -shared -fPIC -Wl,-soname,libnothere.so.1 -o "$work/libnothere.so.1" "$work/lib.c"

# deb NAME FILE [LINK_FLAGS]: a package NAME holding a shared library at
# usr/lib/<multiarch>/FILE; with no FILE, an empty package. DEPENDS, when set, is
# its Depends field.
deb() {
    tree=$work/tree/$1
    rm -rf "$tree"
    mkdir -p "$tree/DEBIAN"
    printf 'Package: %s\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n' \
        "$1" >"$tree/DEBIAN/control"
    [ -z "${DEPENDS:-}" ] || echo "Depends: $DEPENDS" >>"$tree/DEBIAN/control"
    if [ -n "${2:-}" ]; then
        mkdir -p "$(dirname "$tree/usr/lib/$multiarch/$2")"
        # shellcheck disable=SC2086
        cc -shared -fPIC -o "$tree/usr/lib/$multiarch/$2" "$work/lib.c" ${3:-}
    fi
    mkdir -p "$work/archive"
    dpkg-deb -Zgzip --root-owner-group --build "$tree" "$work/archive/$1.deb" >/dev/null
}

# As in Debian's archive, sdl12-compat needs a library of another package, which this machine
# lacks (a name no machine has): it finds it only in the private folder. The archive has libc6
# too, which the machine has installed: it must never be fetched.
compat_depends="libstandin1 (>= 1), libc6:any (>= 2.2) | libc6.1"
good_archive() {
    deb libc6
    deb libstandin1 libstandin.so.1 -Wl,-soname,libstandin.so.1
    DEPENDS=$compat_depends deb libsdl1.2-compat sdl12-compat/libSDL-1.2.so.0 \
        "-Wl,--no-as-needed -L$work/tree/libstandin1/usr/lib/$multiarch -l:libstandin.so.1"
    deb libsdl2-2.0-0 libSDL2-2.0.so.0
    deb libdecor-0-plugin-1-cairo libdecor/plugins-1/libdecor-cairo.so
}

mkdir "$work/bin"
# show prints the archive's control fields of a package; a name without one is unknown.
cat >"$work/bin/apt-cache" <<'STUB'
#!/bin/sh
echo "apt-cache $*" >>"$LOG"
for p; do :; done
[ -e "$ARCHIVE/$p.deb" ] || { echo "E: No packages found" >&2; exit 100; }
dpkg-deb -f "$ARCHIVE/$p.deb"
STUB
# Only the packages in INSTALLED (lines "name<TAB>status<TAB>version") are known.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for p; do :; done
line=$(grep "^$p	" "$INSTALLED" 2>/dev/null) || { echo "dpkg-query: no packages found matching $p" >&2; exit 1; }
printf '%s\n' "$line" | cut -f 2-
STUB
# download copies the archive's packages; without package lists (no LISTS
# file) it fails as apt does, and update makes them.
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
case $1 in
    update) : >"$LISTS" ;;
    download)
        [ -e "$LISTS" ] || { echo "E: Unable to locate package $2" >&2; exit 100; }
        shift
        for p; do
            case $p in -*) continue ;; esac
            cp "$ARCHIVE/$p.deb" . || exit 100
        done ;;
esac
STUB
# The system's SDL 1.2 is classic SDL (Debian 12) unless a case says otherwise.
printf '#!/bin/sh\n[ "$*" = "--modversion sdl" ] && echo 1.2.15\n' >"$work/bin/pkg-config"
# Any other user than root refreshes the lists through sudo: here it just runs the command.
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

printf 'libc6\tinstall ok installed\t2.36-9\n' >"$work/installed"

# fetch [EXPECTED_STATUS]: runs the script into $work/dir, output in $work/out.
fetch() {
    : >"$work/log"
    status=0
    PATH="$work/bin:$PATH" LOG="$work/log" LISTS="$work/lists" ARCHIVE="$work/archive" \
        INSTALLED="$work/installed" \
        sh "$source/tools/fetch-sdl-compat" "$work/dir" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq "${1:-0}" ] || fail "status $status, not ${1:-0}: $(cat "$work/err")"
}

downloads() {
    grep -c '^apt-get download' "$work/log" || true
}

downloaded() {
    grep '^apt-get download' "$work/log" | tr ' ' '\n' | grep -qx "$1"
}

expect_path() {
    lib=$work/dir/root/usr/lib/$multiarch
    [ "$(cat "$work/out")" = "$lib/sdl12-compat:$lib" ] || fail "printed $(cat "$work/out")"
    [ -e "$work/dir/unpacked" ] || fail "not marked unpacked"
}

case $case_name in
    # The system's SDL 1.2 is sdl12-compat (Debian 13): nothing fetched, an empty path.
    system-compat)
        good_archive
        sed -i 's/1\.2\.15/1.2.68/' "$work/bin/pkg-config"
        fetch
        [ ! -s "$work/out" ] || fail "printed $(cat "$work/out")"
        [ ! -s "$work/log" ] || fail "apt asked: $(cat "$work/log")"
        ;;
    # Fetched, checked and marked once; the second run downloads nothing.
    fresh)
        good_archive
        : >"$work/lists"
        fetch
        expect_path
        [ "$(downloads)" -eq 1 ] || fail "$(downloads) downloads: $(cat "$work/log")"
        fetch
        expect_path
        [ "$(downloads)" -eq 0 ] || fail "a marked folder was fetched again: $(cat "$work/log")"
        ;;
    # No package lists yet: refreshed once, then downloaded.
    no-lists)
        good_archive
        fetch
        expect_path
        grep -q '^apt-get update' "$work/log" || fail "lists not refreshed: $(cat "$work/log")"
        ;;
    # A package without its library, or a library lacking what it links
    # against: no mark, and the next run fetches again once the archive is right.
    missing-library | unresolved-library)
        good_archive
        : >"$work/lists"
        if [ "$case_name" = missing-library ]; then
            deb libsdl1.2-compat
        else
            deb libsdl2-2.0-0 libSDL2-2.0.so.0 "-Wl,--no-as-needed -L$work -l:libnothere.so.1"
        fi
        fetch 1
        [ ! -e "$work/dir/unpacked" ] || fail "marked unpacked with a library missing"
        [ ! -s "$work/out" ] || fail "printed a path: $(cat "$work/out")"
        grep -q 'fetch-sdl-compat: .*lib' "$work/err" || fail "nothing said: $(cat "$work/err")"
        good_archive
        fetch
        expect_path
        [ "$(downloads)" -eq 1 ] || fail "not fetched again: $(cat "$work/log")"
        ;;
    # A folder marked by an older script, without the plugin, is fetched again.
    old-mark)
        good_archive
        : >"$work/lists"
        fetch
        rm "$work/dir/root/usr/lib/$multiarch/libdecor/plugins-1/libdecor-cairo.so"
        fetch
        expect_path
        [ "$(downloads)" -eq 1 ] || fail "the incomplete folder was used: $(cat "$work/log")"
        ;;
    # A dependency counts as met by an installed package only when dpkg has it installed (not
    # just its configuration files left) in a version the dependency allows.
    installed-dependency)
        good_archive
        : >"$work/lists"
        printf 'libc6\tinstall ok installed\t2.36-9\n' >"$work/installed"
        for state in "install ok installed	2" "install ok installed	0.9" "deinstall ok config-files	2"; do
            printf 'libstandin1\t%s\n' "$state" >>"$work/installed"
            rm -rf "$work/dir"
            if [ "$state" = "install ok installed	2" ]; then
                # Installed as needed: not fetched, so the library, still depending on it, must not
                # link against it to check out.
                DEPENDS=$compat_depends deb libsdl1.2-compat sdl12-compat/libSDL-1.2.so.0
                fetch
                ! downloaded libstandin1 || fail "fetched though installed: $(cat "$work/log")"
                good_archive
            else
                fetch
                downloaded libstandin1 || fail "not fetched with libstandin1 $state: $(cat "$work/log")"
            fi
            downloaded libc6 && fail "fetched libc6, installed in a version that meets >= 2.2"
            sed -i '/^libstandin1/d' "$work/installed"
        done
        ;;
    *) fail "unknown case $case_name" ;;
esac
