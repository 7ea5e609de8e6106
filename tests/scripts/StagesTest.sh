#!/usr/bin/env bash
# scripts/test's stages on build folders of their own. The tests stage
# counts what passed, failed (a test past its timeout too) or was skipped,
# and fails where a test failed, where one was skipped under CI, and where
# the ctest arguments given after "--" leave it without a test, its line
# saying why: none selected (ctest said so) or none ran (ctest ran none
# without a word of it). A -LE given there leaves out what it names beside
# what the stage leaves out. A stage whose need failed or was skipped is
# skipped, and says which.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Two tests that pass, one of them slow, and one the tests stage leaves
# out, which would fail.
mkdir "$work/build"
cat >"$work/build/CTestTestfile.cmake" <<'END'
add_test(one_test "/bin/true")
set_tests_properties(one_test PROPERTIES LABELS "unit")
add_test(slow_test "/bin/true")
set_tests_properties(slow_test PROPERTIES LABELS "unit;slow")
add_test(fuzz_test "/bin/false")
set_tests_properties(fuzz_test PROPERTIES LABELS "fuzz")
END
# A test of each outcome.
mkdir "$work/outcomes"
cat >"$work/outcomes/CTestTestfile.cmake" <<'END'
add_test(passes "/bin/true")
add_test(fails "/bin/false")
add_test(skipped "/bin/sh" "-c" "exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(timeout "/bin/sleep" "60")
set_tests_properties(timeout PROPERTIES TIMEOUT 1)
END

# What scripts/test sets for the stages.
root=$work
jobs=2
ctest_args=()
declare -A needs=() selected=([build]=1 [tests]=1)
# shellcheck source=scripts/lib/stages.sh disable=SC2034
source "$tree/scripts/lib/stages.sh"

failed=0
# Whether the output's line `at` (1 the first) is the stage's line as
# scripts/test prints it.
expect_line() { # what, output, at, name, expected line
  local got want
  got=$(sed -n "$3p" <<<"$2")
  want=$(printf '%-22s %s' "$4" "$5")
  if [ "$got" != "$want" ]; then
    echo "-- $1: the line of $4 is"
    echo "  $got"
    echo "not"
    echo "  $want"
    echo "its output and log:"
    sed 's/^/  | /' <<<"$2"
    sed 's/^/  : /' "$work/tests.log"
    failed=$((failed + 1))
  else
    echo "-- $1: $got"
  fi
}

# The tests stage's line on a folder, with CI as given, then the ctest
# arguments.
log=$work/tests.log
while IFS='|' read -r expected folder ci arguments; do
  read -r -a ctest_args <<<"$arguments"
  rm -f "$log"
  output=$(CI=$ci stage tests "$log" run_ctest "$folder" -LE 'fuzz|bench') || true
  expect_line "$folder${ci:+, CI=$ci}, ${arguments:-(none)}" "$output" 1 tests "$expected"
done <<'END'
2 passed|build||
FAILED (no test ran), log tests.log|build||-N
FAILED (no test ran), log tests.log|build||-R nosuchtest --no-tests=ignore
FAILED (no test selected), log tests.log|build||-R nosuchtest
FAILED (no test selected), log tests.log|build||-L nosuchlabel
FAILED (no test selected), log tests.log|build||-E _test
FAILED (no test selected), log tests.log|build||-I 5,9
1 passed|build||-LE slow
1 passed|build||--label-exclude slow
FAILED (no test selected), log tests.log|build||-LE unit
FAILED (-LE after -- not joined), log tests.log|build||-LE slow -LE unit
FAILED (1 failed, 1 passed), log tests.log|outcomes||-R ^(passes|fails)$
FAILED (1 failed, 0 passed), log tests.log|outcomes||-R ^timeout$
1 passed, 1 skipped|outcomes||-R ^(passes|skipped)$
FAILED (1 passed, 1 skipped under CI), log tests.log|outcomes|true|-R ^(passes|skipped)$
END

# A stage whose need passed runs; one whose need failed or was skipped
# does not, and says which.
ctest_args=()
needs=([tests]=build)
while IFS='|' read -r built expected; do
  rm -f "$log"
  output=$(
    stage build "$work/build.log" sh -c "exit $built"
    stage tests "$log" run_ctest build -LE 'fuzz|bench'
  ) || true
  expect_line "the build returned $built" "$output" 2 tests "$expected"
done <<'END'
0|2 passed
1|skipped: needs build, which failed
77|skipped: needs build, which was skipped
END
exit $((failed != 0))
