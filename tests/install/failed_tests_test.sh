#!/bin/sh
# failed_tests (failed_tests.sh) on a log as dh_auto_test leaves it: the failed tests by name, each
# with its own output, and nothing of the tests that passed.
# Usage: failed_tests_test.sh
set -eu
. "$(dirname "$0")/scratch.sh"
. "$(dirname "$0")/failed_tests.sh"

cat >"$work/build.log" <<'LOG'
        Start 511: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/link_to_a_missing_store
        Start 512: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store
510/590 Test #511: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/link_to_a_missing_store  # GetParam() = link   Passed    1.20 sec
        Start 513: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store_again
511/590 Test #512: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store  # GetParam() = missing ...***Failed    9.10 sec
./tests/dbtool/first_change_test.cpp:55: Failure
    Which is: "dbtool: game.db: the store is busy"
512/590 Test #513: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store_again ...***Timeout 300.01 sec
the last words of a test that hung
589/590 Test #7: log.lines ................   Passed    0.01 sec

99% tests passed, 2 tests failed out of 590

The following tests FAILED:
	512 - Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store (Failed)
	513 - Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store_again (Timeout)
Errors while running CTest
LOG
failed_tests "$work/build.log" >"$work/report" || fail "no failed test found"
cat >"$work/expected" <<'REPORT'
--- Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store
511/590 Test #512: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store  # GetParam() = missing ...***Failed    9.10 sec
./tests/dbtool/first_change_test.cpp:55: Failure
    Which is: "dbtool: game.db: the store is busy"
--- Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store_again
512/590 Test #513: Stores/DbtoolConcurrentChanges.EveryChangeIsKept/missing_store_again ...***Timeout 300.01 sec
the last words of a test that hung
REPORT
diff "$work/expected" "$work/report" >"$work/diff" || fail "the report: $(cat "$work/diff")"

printf '100%% tests passed, 0 tests failed out of 590\n' >"$work/passed.log"
! failed_tests "$work/passed.log" >/dev/null || fail "failed tests found in a log without any"
