#!/bin/sh
# tools/install-deps against stand-ins for pkg-config, dpkg-query and apt-get:
# which packages it asks apt for. Usage: install_deps_test.sh CASE SOURCE_DIR
set -eu

case_name=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

mkdir "$work/bin"
# pkg-config knows `sdl` only when SDL_PC is set.
cat >"$work/bin/pkg-config" <<'STUB'
#!/bin/sh
[ "$1" = "--exists" ] && [ "$2" = "sdl" ] && [ -n "${SDL_PC:-}" ]
STUB
# Every package is installed except those named in MISSING.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for p; do :; done
case " $MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_LOG"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*

run_deps() {
    : >"$work/apt"
    PATH="$work/bin:$PATH" APT_LOG="$work/apt" sh "$source/tools/install-deps" >/dev/null
}

asked_for() {
    grep '^install' "$work/apt" | tr ' ' '\n' | grep -qx "$1"
}

case $case_name in
    # Debian 12 without SDL: the classic development package is installed.
    classic)
        MISSING="libsdl1.2-dev openbox" SDL_PC="" run_deps
        asked_for libsdl1.2-dev || fail "libsdl1.2-dev not installed: $(cat "$work/apt")"
        asked_for openbox || fail "openbox not installed: $(cat "$work/apt")"
        ;;
    # sdl12-compat's development files present: the conflicting classic package is left alone.
    compat)
        MISSING="libsdl1.2-dev openbox" SDL_PC=yes run_deps
        asked_for openbox || fail "openbox not installed: $(cat "$work/apt")"
        if asked_for libsdl1.2-dev; then fail "asked for the classic package: $(cat "$work/apt")"; fi
        ;;
    # Everything there: apt is not called at all.
    complete)
        MISSING="" SDL_PC=yes run_deps
        [ ! -s "$work/apt" ] || fail "apt-get called: $(cat "$work/apt")"
        ;;
    # No apt at all (Fedora, Arch): it says so and lets the build go on.
    no-apt)
        mkdir "$work/bare"
        for tool in grep id; do ln -s "$(command -v $tool)" "$work/bare/$tool"; done
        status=0
        PATH="$work/bare" /bin/sh "$source/tools/install-deps" 2>"$work/said" || status=$?
        [ "$status" -eq 0 ] || fail "exit status $status"
        grep -q 'no apt' "$work/said" || fail "nothing said: $(cat "$work/said")"
        ;;
    *) fail "unknown case $case_name" ;;
esac
