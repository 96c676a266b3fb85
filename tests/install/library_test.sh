#!/bin/sh
# Installs the build into a fresh prefix with a blank in its name and builds a small program
# against the installed store, through find_package(KestrovaniaDatabase) as a C++17 and as a
# C++11 project, and through pkg-config with README's own command, then runs it.
# Usage: library_test.sh BUILD_DIR SANITIZE SOURCE_DIR (SANITIZE is ON when the build is
# sanitized: the program then links with the same sanitizers as the library).
set -eu

build=$1
sanitize=$2
source=$3
. "$(dirname "$0")/scratch.sh"

prefix="$work/my prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
flags=""
case $sanitize in
    ON | on | 1 | TRUE | true) flags="-fsanitize=address,undefined" ;;
esac

mkdir "$work/src"
cat >"$work/src/main.cpp" <<'PROGRAM'
#include <kestrovania/database.h>
#include <kestrovania/database_io.h>

#include <cstdio>

// The store's messages counted, not printed: standard output carries this program's own line.
class Counted : public DatabaseIo::MessageSink {
  public:
    int info = 0;
    void line(DatabaseIo::Message kind, const char*) override { count(kind); }
    void format(DatabaseIo::Message kind, const char*, std::va_list) override { count(kind); }

  private:
    void count(DatabaseIo::Message kind) {
        info += DatabaseIo::levelOf(kind) == DatabaseIo::Level::Info ? 1 : 0;
    }
};

int main(int, char** argv) {
    Database db;
    db.setStr("player", "Ala");
    db.setVal("lives", 4);
    Database back;
    Counted sink;
    const bool ok = DatabaseIo::saveFile(db, argv[1], sink).ok() &&
                    DatabaseIo::loadFile(back, argv[1], sink) && db.save(argv[1]);
    std::fprintf(stderr, "%d\n", sink.info);
    std::printf("%s %s %d %d\n", ok ? "ok" : "failed", back.getStr("player").c_str(),
                back.getVal("lives"), sink.info);
    return ok ? 0 : 1;
}
PROGRAM
cat >"$work/src/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD ${STANDARD})
find_package(KestrovaniaDatabase 1 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Kestrovania::database)
PROJECT

expected="ok Ala 4 2"
check_output() {
    out=$("$1" "$work/$2.db" 2>/dev/null) || fail "$2: the program failed: $out"
    [ "$out" = "$expected" ] || fail "$2: printed '$out', not '$expected'"
    [ "$(wc -c <"$work/$2.db")" -eq 38 ] || fail "$2: the saved store is not 38 bytes"
}

# find_package: the package files locate everything relative to the prefix. A project of an
# older standard than the headers need gets theirs from the target.
for standard in 17 11; do
    tree=$work/cmake-build-$standard
    cmake -S "$work/src" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" -DSTANDARD=$standard \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/log" 2>&1 ||
        fail "configure with find_package, C++$standard: $(cat "$work/log")"
    cmake --build "$tree" >"$work/log" 2>&1 || fail "build, C++$standard: $(cat "$work/log")"
    check_output "$tree/consumer" "cmake-$standard"
done

# pkg-config: the .pc file names the prefix as it is, its blank escaped for pkg-config.
# In Debian's multiarch folder (lib/x86_64-linux-gnu), as CMake's cache says.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -f "$prefix/$libdir/libkestrovania-database.a" ] || fail "no library in $libdir"
pc=$prefix/$libdir/pkgconfig/kestrovania-database.pc
expected_prefix="prefix=$(printf '%s' "$prefix" | sed 's/ /\\ /g')"
[ "$(head -n 1 "$pc")" = "$expected_prefix" ] || fail "the .pc file's first line is $(head -n 1 "$pc")"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg-config --exists kestrovania-database || fail "pkg-config does not know kestrovania-database"
# README's command, as a reader copies it, in the program's folder; a sanitized build's library
# needs the sanitizers on the compiler's line too.
command=$(sed -n 's/.*`\([^`]*pkg-config --cflags --libs kestrovania-database[^`]*\)`.*/\1/p' \
    "$source/README.md" | head -n 1)
[ -n "$command" ] || fail "no pkg-config command in README"
if [ -n "$flags" ]; then
    mkdir "$work/bin"
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$(command -v c++)" "$flags" >"$work/bin/c++"
    chmod +x "$work/bin/c++"
    PATH="$work/bin:$PATH"
fi
(cd "$work/src" && sh -c "$command") >"$work/log" 2>&1 || fail "$command: $(cat "$work/log")"
check_output "$work/src/a.out" pkg
