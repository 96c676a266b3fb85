#!/bin/sh
# A newcomer's first steps on fresh minimal Debian systems (debootstrap --variant=minbase): the
# checkout's commit cloned into /root there (mode 0700, as root's home is), then README's first
# commands exactly as written: the set-up line, `make run` (no display in there: the game must
# end with its own "Brak ekranu" line) and `make test`, as root in a chroot with /proc, /sys and
# /dev mounted. One report line per command, with its time and result; each one's output is kept
# in fresh-debian/ in the working folder. Slow on purpose: every release builds from nothing and
# runs the whole suite (the better part of an hour each on 3 cores), so it is opt-in:
# KESTROVANIA_FRESH_DEBIAN_TEST=1. KESTROVANIA_FRESH_RELEASES picks the releases ("bookworm
# trixie"), KESTROVANIA_DEBIAN_MIRROR the archive; the cores given to the chroot (taskset) are
# the ones make's `nproc` counts.
# Usage: fresh_debian_test.sh SOURCE_DIR; exits 77 (skipped) with the reason.
set -eu

source=$1
. "$(dirname "$0")/scratch.sh"
[ "${KESTROVANIA_FRESH_DEBIAN_TEST:-}" = 1 ] || skip "opt-in: KESTROVANIA_FRESH_DEBIAN_TEST=1"
[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
for tool in debootstrap unshare chroot git; do
    command -v $tool >/dev/null 2>&1 || skip "no $tool"
done
git -C "$source" rev-parse --verify -q HEAD >/dev/null || skip "$source is not a git checkout"

releases=${KESTROVANIA_FRESH_RELEASES:-bookworm trixie}
mirror=${KESTROVANIA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
logs=$PWD/fresh-debian
mkdir -p "$logs"

# README's first block: the set-up line (the one that starts with apt-get), then the commands,
# each without its comment.
readme_command() {
    sed -n '/^```/,/^```/p' "$source/README.md" | sed -n "/^$1/{s/ *#.*//;p;q}"
}
setup=$(readme_command 'apt-get')
[ -n "$setup" ] || fail "README's first block has no set-up line"
for c in 'make run' 'make test'; do
    [ "$(readme_command "$c\\b")" = "$c" ] || fail "README's first block has no '$c'"
done

# in_root ROOT COMMAND: COMMAND by sh in the clone, as root with a fresh login's environment, in a
# mount namespace of its own (the mounts go with it).
in_root() {
    unshare --mount --fork sh -c '
        root=$1
        mount -t proc proc "$root/proc" && mount -t sysfs sys "$root/sys" &&
            mount --rbind /dev "$root/dev" || exit 125
        exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            sh -c "cd /root/kestrovania && $2"' in_root "$1" "$2"
}

failed=""
# step RELEASE NAME COMMAND...: runs it, logs its output, notes its time and status.
step() {
    release=$1
    name=$2
    shift 2
    start=$(date +%s)
    status=0
    "$@" >"$logs/$release-$name.log" 2>&1 </dev/null || status=$?
    seconds=$(($(date +%s) - start))
}

report() {
    echo "$release: $1 ($seconds s, status $status)${2:+: $2}"
}

for release in $releases; do
    root=$work/$release
    step "$release" debootstrap debootstrap --variant=minbase "$release" "$root" "$mirror"
    report "debootstrap --variant=minbase"
    if [ "$status" -ne 0 ]; then
        failed="$failed $release:debootstrap"
        continue
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    git clone -q --no-hardlinks "$source" "$root/root/kestrovania"
    chmod 0700 "$root/root"

    step "$release" setup in_root "$root" "$setup"
    report "$setup"
    [ "$status" -eq 0 ] || failed="$failed $release:setup"

    # No display in there: make passes on the game's 100 as its own 2.
    step "$release" run in_root "$root" 'make run'
    said=$(grep -o 'Brak ekranu.*' "$logs/$release-run.log" | head -n 1 || true)
    report "make run" "$said"
    if [ "$status" -ne 2 ] || [ -z "$said" ]; then failed="$failed $release:run"; fi
    # From the game's start to make's last line, only the game's log lines (and the empty one
    # after its last) are said: nothing of the libraries'.
    extra=$(sed -n '/INFO: Start/,/^make: \*\*\*/p' "$logs/$release-run.log" |
        grep -v -e '^\[' -e '^make: \*\*\*' -e '^$' | head -n 3 || true)
    if [ -n "$extra" ]; then
        echo "$release: make run also said: $extra"
        failed="$failed $release:run-said"
    fi

    step "$release" test in_root "$root" 'make test'
    report "make test" "$(grep -E 'tests passed|tests failed' "$logs/$release-test.log" | tail -n 1)"
    if [ "$status" -ne 0 ]; then
        failed="$failed $release:test"
        grep -A 40 'The following tests' "$logs/$release-test.log" | head -n 40 || true
    fi
    rm -rf "$root"
done

[ -z "$failed" ] || fail "failed:$failed (logs in $logs)"
echo "all passed (logs in $logs)"
