#!/bin/sh
# tools/install-tree and tools/uninstall-tree on a small project of the test's own (a file, a
# link and a folder in two folders it makes): what the record holds and what uninstall takes away
# and leaves, one case a run.
# Usage: install_tree_test.sh CASE SOURCE_DIR
set -eu

case_name=$1
source=$2
. "$(dirname "$0")/scratch.sh"
install_tree=$source/tools/install-tree
uninstall_tree=$source/tools/uninstall-tree

# The project: share/tiny/data, share/tiny/link -> data, and the folder share/tiny/empty.
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(tiny NONE)
file(WRITE ${PROJECT_BINARY_DIR}/data "data\n")
file(CREATE_LINK data ${PROJECT_BINARY_DIR}/link SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/data ${PROJECT_BINARY_DIR}/link DESTINATION share/tiny)
install(DIRECTORY DESTINATION share/tiny/empty)
PROJECT
build=$work/build
cmake -S "$work/project" -B "$build" >"$work/log" 2>&1 || fail "configure: $(cat "$work/log")"
record=$work/record

install_at() {
    sh "$install_tree" "$build" "$1" "$record" >"$work/out" 2>&1 || fail "install into $1: $(cat "$work/out")"
}

uninstall() {
    sh "$uninstall_tree" "$record" >"$work/out" 2>&1 || fail "uninstall: $(cat "$work/out")"
}

# expect_gone PREFIX: nothing of the install is left, nor the folders it made.
expect_gone() {
    [ ! -e "$1/share/tiny" ] && [ ! -L "$1/share/tiny/link" ] || fail "left: $(find "$1" | head)"
}

entries() {
    sh "$uninstall_tree" --entries "$1" "$record" | tr '\0' '\n'
}

case $case_name in
    # Under DESTDIR the record names the files where they are, under DESTDIR: the same names on
    # the live system are not the install's.
    destdir)
        live=$work/live
        mkdir -p "$live/share/tiny"
        echo mine >"$live/share/tiny/data"
        DESTDIR=$work/stage install_at "$live"
        [ -f "$work/stage$live/share/tiny/data" ] || fail "not installed under DESTDIR"
        entries file | grep -qvF "$work/stage/" && fail "a file recorded without DESTDIR: $(entries file)"
        uninstall
        [ "$(cat "$live/share/tiny/data")" = mine ] || fail "the live system's file was removed"
        expect_gone "$work/stage$live"
        ;;
    # A path is data, never a format: a prefix with % in it is recorded as it is.
    percent)
        mkdir -p "$work/ab/share/tiny"
        echo mine >"$work/ab/share/tiny/data"
        install_at "$work/a%sb"
        entries file | grep -qxF "$work/a%sb/share/tiny/data" || fail "record: $(entries file)"
        uninstall
        expect_gone "$work/a%sb"
        [ "$(cat "$work/ab/share/tiny/data")" = mine ] || fail "a user's file was removed"
        ;;
    # A prefix that ends in a newline is that folder, not the one without it.
    trailing-newline)
        prefix="$work/game
"
        install_at "$prefix"
        [ -f "$prefix/share/tiny/data" ] || fail "not installed into the prefix with its newline"
        [ ! -e "$work/game" ] || fail "installed into the prefix without its newline"
        uninstall
        expect_gone "$prefix"
        ;;
    # Folders an earlier install made, since removed, are not the next install's: an empty folder
    # the user makes there later stays.
    gone-folders)
        install_at "$work/first"
        rm -rf "$work/first"
        install_at "$work/second"
        mkdir -p "$work/first/share/tiny"
        uninstall
        [ -d "$work/first/share/tiny" ] || fail "the user's folder was removed"
        expect_gone "$work/second"
        ;;
    # A kind is its word and a blank: entries of other words are not its own.
    kinds)
        printf 'file /a\0dir /b\0files /c\0directory /d\0file/e\0dir\0' >"$record"
        [ "$(entries file)" = /a ] || fail "file entries: $(entries file)"
        [ "$(entries dir)" = /b ] || fail "dir entries: $(entries dir)"
        ;;
    # A recorded file the user turned into a folder stays, the last one on the record too, and
    # the rest goes.
    user-folder)
        install_at "$work/p"
        rm "$work/p/share/tiny/link"
        mkdir "$work/p/share/tiny/link"
        uninstall
        [ -d "$work/p/share/tiny/link" ] || fail "the user's folder was removed"
        [ ! -e "$work/p/share/tiny/data" ] || fail "the file was left"
        [ ! -e "$record" ] || fail "the record was kept"
        ;;
    # A recorded link whose target is gone is still the install's.
    dangling-link)
        install_at "$work/p"
        rm "$work/p/share/tiny/data"
        uninstall
        expect_gone "$work/p"
        ;;
    # The older record, one entry a line, is read as such.
    line-record)
        install_at "$work/p"
        tr '\0' '\n' <"$record" >"$work/lines"
        mv "$work/lines" "$record"
        uninstall
        expect_gone "$work/p"
        ;;
    # A user who may not remove the files: one line for each, with the reason; the record stays.
    not-permitted)
        [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to act as another user"; exit 0; }
        install_at "$work/p"
        chmod 755 "$work" && chmod 644 "$record"
        status=0
        setpriv --reuid=65534 --regid=65534 --clear-groups sh "$uninstall_tree" "$record" \
            >"$work/out" 2>"$work/err" || status=$?
        [ "$status" -eq 1 ] || fail "status $status: $(cat "$work/err")"
        for f in data link; do
            grep -qxF "Not removed: $work/p/share/tiny/$f: Permission denied" "$work/err" ||
                fail "no line for $f: $(cat "$work/err")"
        done
        ! grep -v -e '^Not removed: .*: Permission denied$' -e '^Kept the record ' "$work/err" ||
            fail "other lines: $(cat "$work/err")"
        ! grep -q 'Removing\|rm:' "$work/out" "$work/err" || fail "said: $(cat "$work/out" "$work/err")"
        [ -f "$work/p/share/tiny/data" ] && [ -f "$record" ] || fail "removed, or the record gone"
        uninstall
        expect_gone "$work/p"
        ;;
    *) fail "unknown case $case_name" ;;
esac
