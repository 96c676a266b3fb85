# Sourced by the shell tests here: a scratch folder $work, removed on the way out, and fail().
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
