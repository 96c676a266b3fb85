#!/bin/sh
# CMAKE_FLAGS given to make reach a build directory configured before; a later
# run without flags keeps them. Usage: make_flags_test.sh SOURCE_DIR
set -eu

source=$1
. "$(dirname "$0")/scratch.sh"

configure() {
    make -s -C "$source" configure BUILD="$work/build" CMAKE_FLAGS="-DKESTROVANIA_TESTS=OFF $*" \
        >"$work/out" 2>&1 || fail "make configure $*: $(cat "$work/out")"
}

werror() {
    sed -n 's/^KESTROVANIA_WERROR:BOOL=//p' "$work/build/CMakeCache.txt"
}

configure
[ "$(werror)" = OFF ] || fail "KESTROVANIA_WERROR is $(werror) by default"
configure -DKESTROVANIA_WERROR=ON
[ "$(werror)" = ON ] || fail "the flag did not reach the configured tree: $(werror)"
configure
[ "$(werror)" = ON ] || fail "a run without the flag dropped it: $(werror)"
configure -DKESTROVANIA_WERROR=OFF
[ "$(werror)" = OFF ] || fail "the flag was not turned off again: $(werror)"
