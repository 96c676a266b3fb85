#!/bin/sh
# Installs the build into fresh prefixes and builds a small program against the installed store,
# shared and static, through find_package(KestrovaniaDatabase) as a C++17 and as a C++11 project,
# and through pkg-config with README's own commands, then runs it. The prefixes hold a blank, a
# `$` and a command substitution that must stay characters. Also: the shared library's soname and
# exports, a plugin that links the static library, and a C++11 compile stopped by the header.
# Usage: library_test.sh BUILD_DIR SANITIZE SOURCE_DIR (SANITIZE is ON when the build is
# sanitized: the program then links with the same sanitizers as the library).
set -eu

build=$1
sanitize=$2
source=$3
. "$(dirname "$0")/scratch.sh"

flags=""
case $sanitize in
    ON | on | 1 | TRUE | true) flags="-fsanitize=address,undefined" ;;
esac
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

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
target_link_libraries(consumer PRIVATE Kestrovania::${LIBRARY})
PROJECT

expected="ok Ala 4 2"
# check_output PROGRAM NAME shared|static: it runs, saves the store, and links the store as said.
check_output() {
    out=$("$1" "$work/$2.db" 2>/dev/null) || fail "$2: the program failed: $out"
    [ "$out" = "$expected" ] || fail "$2: printed '$out', not '$expected'"
    [ "$(wc -c <"$work/$2.db")" -eq 38 ] || fail "$2: the saved store is not 38 bytes"
    if readelf -d "$1" | grep -q 'NEEDED.*\[libkestrovania-database\.so\.1\]'; then
        [ "$3" = shared ] || fail "$2: linked the shared library"
    else
        [ "$3" = static ] || fail "$2: did not link libkestrovania-database.so.1"
    fi
}

# The README line that holds PATTERN, between backticks or alone in a block.
readme_command() {
    grep -F -- "$1" "$source/README.md" | grep -F 'pkg-config ' | sed 's/^`//; s/`.*$//' | head -n 1
}
shared_command=$(readme_command '| xargs c++ -std=c++17 main.cpp')
static_command=$(readme_command 'main.cpp -l:libkestrovania-database.a')
[ -n "$shared_command" ] && [ "$shared_command" != "$static_command" ] ||
    fail "no pkg-config commands in README"
if [ -n "$flags" ]; then
    mkdir "$work/bin"
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$(command -v c++)" "$flags" >"$work/bin/c++"
    chmod +x "$work/bin/c++"
    PATH="$work/bin:$PATH"
fi

# find_package: the package files locate everything relative to the prefix. A project of an
# older standard than the headers need gets theirs from the target.
cmake_consumer() {
    prefix=$1 name=$2 standard=$3 library=$4
    tree=$work/cmake-build-$name
    cmake -S "$work/src" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" -DSTANDARD="$standard" \
        -DLIBRARY="$library" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        >"$work/log" 2>&1 || fail "configure with find_package, $name: $(cat "$work/log")"
    cmake --build "$tree" >"$work/log" 2>&1 || fail "build, $name: $(cat "$work/log")"
}

# README's commands, as a reader copies them, in the program's folder.
pkg_consumer() {
    prefix=$1 name=$2 command=$3
    rm -f "$work/src/a.out"
    (cd "$work/src" && PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" sh -c "$command") \
        >"$work/log" 2>&1 || fail "$name: $command: $(cat "$work/log")"
}

# install_into PREFIX: the .pc file names the prefix as it is, escaped for pkg-config.
install_into() {
    cmake --install "$build" --prefix "$1" >/dev/null
    for f in libkestrovania-database.a libkestrovania-database.so libkestrovania-database.so.1; do
        [ -e "$1/$libdir/$f" ] || fail "no $f in $1/$libdir"
    done
    PKG_CONFIG_PATH="$1/$libdir/pkgconfig" pkg-config --exists kestrovania-database ||
        fail "pkg-config does not know kestrovania-database under $1"
}

prefix="$work/my prefix"
install_into "$prefix"
lib=$prefix/$libdir/libkestrovania-database.so.1
readelf -d "$lib" | grep -q 'SONAME.*\[libkestrovania-database\.so\.1\]' ||
    fail "the shared library's soname: $(readelf -d "$lib" | grep SONAME)"
# Only the installed headers' interface is exported, under the library's version node.
nm -D --defined-only "$lib" | c++filt | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' |
    grep -Ev '^KESTROVANIA_DATABASE_1$' |
    grep -Ev '^(Database::|DatabaseIo::(levelOf|labelOf|isRecovery|standardOutput|loadFile|saveFile)\(|(typeinfo|typeinfo name|vtable) for DatabaseIo::MessageSink)' \
        >"$work/extra" || true
[ ! -s "$work/extra" ] || fail "the shared library exports more than its interface: $(head "$work/extra")"
nm -D --defined-only "$lib" | grep -q ' T _ZN8Database4saveE.*@@KESTROVANIA_DATABASE_1$' ||
    fail "Database::save is not exported under KESTROVANIA_DATABASE_1"

for standard in 17 11; do
    cmake_consumer "$prefix" "$standard-shared" "$standard" database
    check_output "$work/cmake-build-$standard-shared/consumer" "cmake-$standard" shared
done
cmake_consumer "$prefix" "17-static" 17 database-static
check_output "$work/cmake-build-17-static/consumer" cmake-static static
pkg_consumer "$prefix" pkg-shared "$shared_command"
LD_LIBRARY_PATH="$prefix/$libdir" check_output "$work/src/a.out" pkg-shared shared
pkg_consumer "$prefix" pkg-static "$static_command"
check_output "$work/src/a.out" pkg-static static

# A shared library of the consumer's (a plugin) links the static library into itself.
cat >"$work/src/plugin.cpp" <<'PLUGIN'
#include <kestrovania/database.h>

int pluginLives() {
    Database db;
    db.setVal("lives", 4);
    return db.getVal("lives");
}
PLUGIN
printf 'int pluginLives();\n#include <cstdio>\nint main() { std::printf("%%d\\n", pluginLives()); }\n' \
    >"$work/src/host.cpp"
(
    cd "$work/src"
    c++ $flags -std=c++17 -shared -fPIC -I"$prefix/include" plugin.cpp \
        "$prefix/$libdir/libkestrovania-database.a" -o libplugin.so &&
        c++ $flags host.cpp -L. -lplugin -Wl,-rpath,"$work/src" -o host
) >"$work/log" 2>&1 || fail "a plugin that links the static library: $(cat "$work/log")"
[ "$("$work/src/host")" = 4 ] || fail "the plugin did not run"

# C++11 through pkg-config: the header says in one line what it needs.
if (cd "$work/src" && c++ -std=c++11 -fsyntax-only -I"$prefix/include" main.cpp) >"$work/log" 2>&1; then
    fail "a C++11 compile of the header passed"
fi
grep -q 'kestrovania/database.h needs C++14 or later' "$work/log" ||
    fail "the C++11 compile does not say what the header needs: $(head -n 5 "$work/log")"

# Prefixes whose characters a shell would read: README's commands take them as they are and
# run nothing of them.
for odd in 'a$b' "x\$(touch\$IFS$work/ran)"; do
    prefix="$work/$odd"
    install_into "$prefix"
    pkg_consumer "$prefix" "pkg-shared $odd" "$shared_command"
    LD_LIBRARY_PATH="$prefix/$libdir" check_output "$work/src/a.out" pkg-odd shared
    pkg_consumer "$prefix" "pkg-static $odd" "$static_command"
    check_output "$work/src/a.out" pkg-odd static
    [ ! -e "$work/ran" ] || fail "a command in the prefix $odd ran"
done
cmake_consumer "$prefix" odd-shared 17 database
check_output "$work/cmake-build-odd-shared/consumer" cmake-odd shared

# A prefix with a newline: no pkg-config file can name it, so none is written and the install
# says why, rather than naming another folder.
prefix="$work/new
line"
cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1 || fail "install: $(cat "$work/log")"
[ ! -e "$prefix/$libdir/pkgconfig/kestrovania-database.pc" ] || fail "a .pc file naming another prefix"
grep -q 'a pkg-config file cannot name a prefix that holds a newline' "$work/log" ||
    fail "the install does not say why there is no .pc file: $(cat "$work/log")"
[ -e "$prefix/$libdir/libkestrovania-database.so.1" ] || fail "not installed under the prefix with a newline"
