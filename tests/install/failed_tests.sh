# Sourced by the shell tests here.
# failed_tests LOG: each test a ctest run in LOG lists as failed, by name, with the output that
# ctest printed for it (with CTEST_OUTPUT_ON_FAILURE, as dh_auto_test runs it): from its result
# line to the next test's line. False when LOG lists none.
failed_tests() {
    sed -n '/The following tests FAILED/,/Errors while running/p' "$1" |
        sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) ([^)]*)$/\1/p' >"$1.failed"
    [ -s "$1.failed" ] || return 1
    while IFS= read -r name; do
        echo "--- $name"
        awk -v name="$name" '
            /^ *[0-9]+\/[0-9]+ Test +#/ || /^ *Start +[0-9]+: / { on = 0 }
            index($0, ": " name " ") && /^ *[0-9]+\/[0-9]+ Test +#/ && !/ Passed / { on = 1 }
            on { print }' "$1"
    done <"$1.failed"
}
