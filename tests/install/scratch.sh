# Sourced by the shell tests here: a scratch folder $work, removed on the way out, fail(), and
# skip() for a test that cannot run here (ctest counts exit 77 as skipped).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

skip() {
    echo "SKIPPED: $*"
    exit 77
}
