#!/bin/sh
# What the configure refuses, in a copy of the source tree: a module folder without its
# CMakeLists.txt (none is skipped in silence), and a fuzzing tree that is not built by clang.
# Usage: configure_test.sh CASE SOURCE_DIR
set -eu

case_name=$1
source=$2
. "$(dirname "$0")/scratch.sh"

tree=$work/source
mkdir "$tree"
(cd "$source" && tar -cf - --exclude=./.git --exclude='./build*' --exclude=./fuzz/corpus-run .) |
    (cd "$tree" && tar -xf -)

# Configures the copy; fails the test unless the configure fails naming $1.
refused() {
    if cmake -S "$tree" -B "$work/build" -DKESTROVANIA_TESTS=OFF "$@" >"$work/out" 2>&1; then
        fail "the configure went through: $(tail -n 5 "$work/out")"
    fi
}

case $case_name in
    missing-module)
        rm "$tree/sprite/CMakeLists.txt"
        refused
        grep -q 'sprite' "$work/out" || fail "the error does not name the module: $(cat "$work/out")"
        ;;
    missing-test-module)
        rm "$tree/tests/dbtool/CMakeLists.txt"
        refused -DKESTROVANIA_TESTS=ON
        grep -q 'tests/dbtool\|dbtool' "$work/out" ||
            fail "the error does not name the module: $(cat "$work/out")"
        ;;
    fuzz-without-clang)
        refused -DKESTROVANIA_FUZZ=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
        grep -q 'KESTROVANIA_FUZZ needs clang' "$work/out" ||
            fail "no word of clang: $(cat "$work/out")"
        ;;
    *)
        fail "unknown case $case_name"
        ;;
esac
