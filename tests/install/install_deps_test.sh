#!/bin/sh
# tools/install-deps against stand-ins for id, pkg-config, dpkg-query, apt-get
# and sudo, on a PATH holding nothing else: which packages it asks apt for, and
# how. Usage: install_deps_test.sh CASE SOURCE_DIR
set -eu

case_name=$1
source=$2
. "$(dirname "$0")/scratch.sh"

bin=$work/bin
mkdir "$bin"
for tool in env grep tr sed head; do ln -s "$(command -v $tool)" "$bin/$tool"; done
# The user is root unless USER_ID says otherwise.
cat >"$bin/id" <<'STUB'
#!/bin/sh
echo "${USER_ID:-0}"
STUB
# pkg-config knows `sdl` only when SDL_PC is set.
cat >"$bin/pkg-config" <<'STUB'
#!/bin/sh
[ "$1" = "--exists" ] && [ "$2" = "sdl" ] && [ -n "${SDL_PC:-}" ]
STUB
# Every package is installed except those named in MISSING; MISSING=all: none is. The installed
# clang is clang-$CLANG (14 unless set).
cat >"$bin/dpkg-query" <<'STUB'
#!/bin/sh
for p; do :; done
case " $MISSING " in *" all "* | *" $p "*) exit 1 ;; esac
printf 'install ok installed'
case "$* " in *Depends*" clang ") printf ' clang-%s (>= %s~)' "${CLANG:-14}" "${CLANG:-14}" ;; esac
STUB
# apt's lists name the release's clang, clang-$LISTS_CLANG (14 unless set); with LISTS_AFTER_UPDATE
# set, only once apt-get update has run.
cat >"$bin/apt-cache" <<'STUB'
#!/bin/sh
[ -z "${LISTS_AFTER_UPDATE:-}" ] || [ -e "$APT_LOG.updated" ] || exit 0
[ "$*" = "depends clang" ] && printf 'clang\n  Depends: clang-%s\n' "${LISTS_CLANG:-14}"
exit 0
STUB
# Like apt-get, an install without -y stops at its question, which nobody answers.
cat >"$bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_LOG"
[ "$1" != update ] || : >"$APT_LOG.updated"
if [ "$1" = install ]; then
    case " $* " in *" -y "* | *" --yes "* | *" --assume-yes "*) ;; *)
        echo "Do you want to continue? [Y/n] Abort." >&2
        exit 1 ;;
    esac
fi
STUB
# The stubs only: chmod on a link would change the system's tool (refused to any other user).
for stub in "$bin/"*; do
    [ -L "$stub" ] || chmod +x "$stub"
done
# Only the cases that give one have a sudo; it notes what it ran.
make_sudo() {
    cat >"$bin/sudo" <<'STUB'
#!/bin/sh
echo "$*" >>"$SUDO_LOG"
exec "$@"
STUB
    chmod +x "$bin/sudo"
}

# A sudo that refuses, as for a user not in the sudoers file.
make_refusing_sudo() {
    cat >"$bin/sudo" <<'STUB'
#!/bin/sh
echo "$*" >>"$SUDO_LOG"
echo "sudo: user is not in the sudoers file." >&2
exit 1
STUB
    chmod +x "$bin/sudo"
}

# run_deps SET [STATUS]: runs install-deps with the stand-ins only; fails unless it ends with
# STATUS (0 when not given).
run_deps() {
    : >"$work/apt"
    rm -f "$work/apt.updated"
    : >"$work/sudo"
    status=0
    PATH="$bin" APT_LOG="$work/apt" SUDO_LOG="$work/sudo" /bin/sh "$source/tools/install-deps" "$1" \
        >"$work/out" 2>&1 || status=$?
    [ "$status" -eq "${2:-0}" ] || fail "install-deps $1: status $status: $(cat "$work/out")"
}

# The last line names each missing package and the command that installs them, as root.
expect_told_root() {
    line=$(tail -n 1 "$work/out")
    for p; do
        echo "$line" | tr ' ' '\n' | grep -qx "$p" || fail "$p not named: $line"
    done
    echo "$line" | grep -q "as root run: apt-get update && apt-get install --no-install-recommends" ||
        fail "no command to run as root: $line"
}

asked_for() {
    grep '^install' "$work/apt" | tr ' ' '\n' | grep -qx "$1"
}

expect_asked() {
    for p; do asked_for "$p" || fail "$p not asked for: $(cat "$work/apt")"; done
}

expect_not_asked() {
    for p; do
        if asked_for "$p"; then fail "$p asked for: $(cat "$work/apt")"; fi
    done
}

BUILD="cmake g++ make pkg-config libsdl1.2-dev libsdl-image1.2-dev libpng-dev dpkg-dev file"
TESTING="libgtest-dev libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev valgrind xvfb
xdotool x11-utils libx11-dev python3 imagemagick openbox weston xwayland libdecor-0-plugin-1-cairo desktop-file-utils
appstream appstream-compose lintian man-db debhelper fakeroot"

case $case_name in
    # A machine with nothing: `run` asks for building and playing only, `test` for all of it.
    empty-run)
        MISSING=all SDL_PC="" run_deps run
        expect_asked $BUILD
        expect_not_asked $TESTING
        ;;
    empty-test)
        MISSING=all SDL_PC="" run_deps test
        expect_asked $BUILD $TESTING
        # Recommends would pull in a desktop's worth of packages the build never uses.
        grep '^install' "$work/apt" | tr ' ' '\n' | grep -qx -- --no-install-recommends ||
            fail "Recommends installed too: $(cat "$work/apt")"
        ;;
    # Debian 12 without SDL: the classic development package is installed.
    classic)
        MISSING="libsdl1.2-dev openbox" SDL_PC="" run_deps test
        expect_asked libsdl1.2-dev openbox
        ;;
    # sdl12-compat's development files present: the conflicting classic package is left alone.
    # The other SDL packages are still needed.
    compat)
        MISSING="libsdl1.2-dev libsdl-image1.2-dev openbox" SDL_PC=yes run_deps test
        expect_asked openbox libsdl-image1.2-dev
        expect_not_asked libsdl1.2-dev
        ;;
    # clang's runtime is the release's clang's: the installed one's, else what the lists name,
    # read once they are fresh on a machine that never had any (Debian 13 has clang 19).
    release-clang)
        MISSING="libclang-rt-19-dev" CLANG=19 LISTS_CLANG=14 run_deps test
        expect_asked libclang-rt-19-dev
        expect_not_asked libclang-rt-14-dev
        MISSING=all SDL_PC="" LISTS_CLANG=19 LISTS_AFTER_UPDATE=yes run_deps test
        [ "$(head -n 1 "$work/apt" | tr -d ' ')" = "update-q" ] ||
            fail "lists not refreshed first: $(cat "$work/apt")"
        expect_asked clang libclang-rt-19-dev
        expect_not_asked libclang-rt-14-dev
        MISSING=all SDL_PC="" LISTS_CLANG=19 run_deps run
        expect_not_asked libclang-rt-19-dev
        ;;
    # Everything there: apt is not called at all.
    complete)
        for set in run test; do
            MISSING="" SDL_PC=yes run_deps $set
            [ ! -s "$work/apt" ] || fail "apt-get called for $set: $(cat "$work/apt")"
        done
        ;;
    # Root on a machine without sudo (a container): apt directly, lists refreshed first.
    root-without-sudo)
        MISSING=openbox SDL_PC="" run_deps run
        [ "$(grep -c . "$work/apt")" -eq 0 ] || fail "asked for openbox in the run set"
        MISSING=xvfb SDL_PC="" run_deps test
        [ "$(head -n 1 "$work/apt" | tr -d ' ')" = "update-q" ] ||
            fail "lists not refreshed first: $(cat "$work/apt")"
        expect_asked xvfb
        ;;
    # Anyone else goes through sudo, for the refresh and the install.
    user)
        make_sudo
        MISSING=xvfb SDL_PC="" USER_ID=1000 run_deps test
        expect_asked xvfb
        [ "$(grep -c 'apt-get' "$work/sudo")" -eq 2 ] || fail "not through sudo: $(cat "$work/sudo")"
        ;;
    # A user without sudo, or whom sudo refuses: one line with what to run as root, status 1.
    user-without-sudo)
        MISSING="xvfb openbox" SDL_PC="" USER_ID=1000 run_deps test 1
        [ "$(grep -c . "$work/out")" -eq 1 ] || fail "not one line: $(cat "$work/out")"
        expect_told_root xvfb openbox
        [ ! -s "$work/apt" ] || fail "apt-get called: $(cat "$work/apt")"
        ;;
    user-refused-by-sudo)
        make_refusing_sudo
        MISSING="xvfb openbox" SDL_PC="" USER_ID=1000 run_deps test 1
        expect_told_root xvfb openbox
        [ ! -s "$work/apt" ] || fail "apt-get ran: $(cat "$work/apt")"
        ;;
    # No apt at all (Fedora, Arch): it says so and lets the build go on.
    no-apt)
        rm "$bin/apt-get" "$bin/dpkg-query"
        status=0
        PATH="$bin" /bin/sh "$source/tools/install-deps" test 2>"$work/said" || status=$?
        [ "$status" -eq 0 ] || fail "exit status $status"
        grep -q 'no apt' "$work/said" || fail "nothing said: $(cat "$work/said")"
        ;;
    # No set named: a usage error, nothing installed.
    no-set)
        status=0
        MISSING=all PATH="$bin" APT_LOG="$work/apt" /bin/sh "$source/tools/install-deps" \
            2>"$work/said" || status=$?
        [ "$status" -eq 2 ] || fail "exit status $status"
        [ ! -s "$work/apt" ] || fail "apt-get called: $(cat "$work/apt")"
        ;;
    *) fail "unknown case $case_name" ;;
esac
