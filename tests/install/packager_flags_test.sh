#!/bin/sh
# A packager's CPPFLAGS, CXXFLAGS and LDFLAGS from the environment reach every compile and link
# line after the project's own flags, and the distribution's hardening reaches the binary; a
# later configure without them drops them again. Usage: packager_flags_test.sh SOURCE_DIR
set -eu

source=$1
. "$(dirname "$0")/scratch.sh"
jobs=${KESTROVANIA_JOBS:-2}

# Debian's hardening where dpkg-buildflags is there, else the same by hand.
if command -v dpkg-buildflags >/dev/null 2>&1; then
    for var in CPPFLAGS CXXFLAGS LDFLAGS; do
        eval "$var=\$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $var)"
    done
else
    CPPFLAGS="-D_FORTIFY_SOURCE=2" CXXFLAGS="-O2 -fstack-protector-strong" LDFLAGS="-Wl,-z,relro -Wl,-z,now"
fi
# Debian's -Wdate-time, made an error: the build line's file takes its date and time from
# SOURCE_DATE_EPOCH and says so to the compiler.
CPPFLAGS="$CPPFLAGS -Wdate-time -Werror=date-time -DPACKAGER_CPP"
CXXFLAGS="$CXXFLAGS -DPACKAGER_CXX"
LDFLAGS="$LDFLAGS -Wl,--hash-style=gnu"
export CPPFLAGS CXXFLAGS LDFLAGS

tree=$work/build
cmake -S "$source" -B "$tree" -DKESTROVANIA_TESTS=OFF >"$work/log" 2>&1 || fail "configure: $(cat "$work/log")"
cmake --build "$tree" -j "$jobs" --target dbtool kestrovania >"$work/log" 2>&1 ||
    fail "build: $(cat "$work/log")"
flags=$tree/dbtool/CMakeFiles/dbtool.dir/flags.make
link=$tree/dbtool/CMakeFiles/dbtool.dir/link.txt

# The project's warnings first, then each of the packager's flags.
compile=$(grep '^CXX_FLAGS' "$flags")
for flag in -Wall $CPPFLAGS $CXXFLAGS; do
    case " ${compile#*-Wall} " in
        *" $flag "*) ;;
        *) [ "$flag" = -Wall ] || fail "$flag not after the project's flags: $compile" ;;
    esac
done
for flag in $LDFLAGS; do
    grep -qF -- " $flag " "$link" || fail "$flag not on the link line: $(cat "$link")"
done
# The packager's flags add to CMake's, which stay as the build type has them.
grep -q '^CMAKE_CXX_FLAGS:STRING=$' "$tree/CMakeCache.txt" ||
    fail "the flags went into CMake's cache: $(grep '^CMAKE_CXX_FLAGS:' "$tree/CMakeCache.txt")"

binary=$tree/dbtool/dbtool
readelf -d "$binary" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "no bind-now: $(readelf -d "$binary")"
readelf -lW "$binary" | grep -q GNU_RELRO || fail "no relro"
readelf -hW "$binary" | grep -q 'DYN (Position-Independent Executable' || fail "not PIE"
nm -D "$binary" >"$work/symbols"
grep -q ' U __stack_chk_fail' "$work/symbols" || fail "no stack protector"
grep -Eq ' U __[a-z]+_chk' "$work/symbols" || fail "no fortified calls: $(grep ' U ' "$work/symbols")"

env -u CPPFLAGS -u CXXFLAGS -u LDFLAGS cmake -S "$source" -B "$tree" >"$work/log" 2>&1 ||
    fail "configure again: $(cat "$work/log")"
! grep -q PACKAGER "$flags" || fail "a configure without the flags kept them: $(grep PACKAGER "$flags")"

# A plain build names neither the checkout's folder nor the build folder in its objects: the
# project maps them itself, as dpkg-buildflags' own map does in a package.
cmake --build "$tree" -j "$jobs" --target dbtool kestrovania >"$work/log" 2>&1 ||
    fail "plain build: $(cat "$work/log")"
for binary in "$tree/dbtool/dbtool" "$tree/game/kestrovania"; do
    for folder in "$source" "$tree"; do
        ! grep -aqF "$folder" "$binary" || fail "$binary names $folder"
    done
done
