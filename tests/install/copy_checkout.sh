# Sourced by the shell tests here.
# copy_checkout SOURCE DEST: the checkout's files (tracked and new ones, not build trees), times kept.
copy_checkout() {
    mkdir -p "$2"
    if git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$1" ls-files -z --cached --others --exclude-standard
    else
        (cd "$1" && find . -name .git -prune -o -exec test -e '{}/CMakeCache.txt' \; -prune -o \
            ! -type d -print0)
    fi | (cd "$1" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$2"
}
