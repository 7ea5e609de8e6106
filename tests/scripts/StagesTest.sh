#!/usr/bin/env bash
# scripts/test's tests stage on a build folder of its own that holds one
# test: a run of it passes and counts it, and a run that the ctest
# arguments given after "--" leave without a test fails, its line saying
# why: none selected (ctest said so) or none ran (ctest ran none without a
# word of it).
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/build"
cat >"$work/build/CTestTestfile.cmake" <<'END'
add_test(one_test "/bin/true")
set_tests_properties(one_test PROPERTIES LABELS "unit")
END

# What scripts/test sets for the stages.
root=$work
jobs=2
ctest_args=()
declare -A needs=() selected=([tests]=1)
# shellcheck source=scripts/lib/stages.sh disable=SC2034
source "$tree/scripts/lib/stages.sh"

failed=0
# The stage's line as scripts/test prints it, then the ctest arguments.
while IFS='|' read -r expected arguments; do
  read -r -a ctest_args <<<"$arguments"
  log=$work/tests.log
  rm -f "$log"
  output=$(stage tests "$log" run_ctest build -LE 'fuzz|bench') || true
  got=${output%%$'\n'*}
  want=$(printf '%-22s %s' tests "$expected")
  if [ "$got" != "$want" ]; then
    echo "-- ${arguments:-(none)}: the stage's line is"
    echo "  $got"
    echo "not"
    echo "  $want"
    echo "its output and log:"
    sed 's/^/  | /' <<<"$output"
    sed 's/^/  : /' "$log"
    failed=$((failed + 1))
  else
    echo "-- ${arguments:-(none)}: $got"
  fi
done <<'END'
1 passed|
FAILED (no test ran), log tests.log|-N
FAILED (no test ran), log tests.log|-R nosuchtest --no-tests=ignore
FAILED (no test selected), log tests.log|-R nosuchtest
FAILED (no test selected), log tests.log|-L nosuchlabel
FAILED (no test selected), log tests.log|-E _test
FAILED (no test selected), log tests.log|-I 5,9
END
exit $((failed != 0))
