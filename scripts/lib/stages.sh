# shellcheck shell=bash disable=SC2154
# The stages of scripts/test: how each runs with its output in its log and
# prints its line, and how a stage runs the tests of a build. Sourced by
# scripts/test, and by the test of these (tests/scripts), which runs them
# on a build folder of its own.
#
# The one who sources this sets: root (the tree, which the build folders
# given to run_ctest lie in), jobs, ctest_args (what follows "--"), needs
# (the stage each stage needs) and selected (the stages of this run).

stages=()
# Each stage's outcome (passed, skipped or FAILED) and its line.
declare -A outcome line
# For the stage that runs: its log, and what it sets for its line: what
# passed ("812 passed") and notes.
stage_log=
stage_count=
stage_note=

note() { # text
  echo "$*"
  stage_note=${stage_note:+$stage_note; }$*
}

# What a failed stage's log shows of the failure: each failing test's
# output, a build's first errors, a configure's error, or the log's end.
failure_excerpt() { # log
  local log=$1
  if grep -q -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log"; then
    # ctest: a failed test's output follows its result line, up to the
    # next test's line or the summary.
    awk -v ci="${CI:-}" '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ {
        shown = 0
        if ($0 ~ /\*\*\*/ && ($0 !~ /\*\*\*Skipped/ || ci == "true")) {
          shown = 1
          # The name is padded for the longest of them all.
          gsub(/\.\.\.+/, "...")
          print
        }
        next
      }
      shown { print }' "$log"
  elif grep -q '^FAILED: ' "$log"; then
    # Each failed step's command and messages, up to ninja's next step.
    awk '/^FAILED: / { on = 1 } /^\[[0-9]+\/[0-9]+\] / { on = 0 } /^ninja: build stopped/ || (on && shown++ < 60)' \
      "$log"
  elif grep -q '^CMake Error' "$log"; then
    awk '/^CMake Error/ { on = 1 } on && shown++ < 40' "$log"
  else
    tail -n 30 "$log"
  fi
}

# Runs a stage of this run with its whole output in its log, once the stage
# it needs (if any) has passed, and prints its line. The command returns 0
# when it passed, 77 when it could not be tried here (stage_note says why),
# anything else when it failed.
stage() { # name, log, command...
  local name=$1 log=$2 need=${needs[$1]:-} rc=0
  shift 2
  [ -n "${selected[$name]:-}" ] || return 0
  stages+=("$name")
  if [ -n "$need" ] && [ "${outcome[$need]}" != passed ]; then
    outcome[$name]=skipped
    line[$name]="skipped: needs $need, which $([ "${outcome[$need]}" = skipped ] && echo "was skipped" || echo failed)"
    printf '%-22s %s\n' "$name" "${line[$name]}"
    return
  fi
  printf '%-22s ' "$name"
  stage_log=$log
  stage_count=
  stage_note=
  "$@" >>"$log" 2>&1 </dev/null || rc=$?
  case $rc in
    0)
      outcome[$name]=passed
      line[$name]="${stage_count:-passed}${stage_note:+ ($stage_note)}"
      ;;
    77)
      outcome[$name]=skipped
      line[$name]="skipped: ${stage_note:-not tried here}"
      ;;
    *)
      outcome[$name]=FAILED
      line[$name]="FAILED${stage_count:+ ($stage_count)}, log ${log#"$root"/}"
      ;;
  esac
  echo "${line[$name]}"
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    failure_excerpt "$log" | sed 's/^/    /' || true
  fi
}

# The arguments of a stage's ctest run, in run_args: the stage's own, then
# those given after "--". ctest leaves out only the tests that match every
# -LE it is given, so a -LE given there is joined with the stage's own into
# one that leaves out what either names; two or more given there name
# tests that match them all, which no one -LE can join with the stage's:
# the stage says so and fails.
join_ctest_args() { # stage's ctest args...
  local own='' given=() rest=()
  run_args=()
  while [ $# -gt 0 ]; do
    if { [ "$1" = -LE ] || [ "$1" = --label-exclude ]; } && [ $# -ge 2 ]; then
      own=$2
      shift
    else
      run_args+=("$1")
    fi
    shift
  done
  set -- "${ctest_args[@]}"
  while [ $# -gt 0 ]; do
    if [ -n "$own" ] && { [ "$1" = -LE ] || [ "$1" = --label-exclude ]; } && [ $# -ge 2 ]; then
      given+=("$2")
      shift
    else
      rest+=("$1")
    fi
    shift
  done
  if [ ${#given[@]} -gt 1 ]; then
    echo "the ${#given[@]} -LE given after -- (${given[*]}) cannot be joined with the stage's own (-LE $own):" \
      "ctest would leave out only the tests that match every one"
    return 1
  fi
  if [ ${#given[@]} -eq 1 ]; then
    run_args+=(-LE "($own)|(${given[0]})")
  elif [ -n "$own" ]; then
    run_args+=(-LE "$own")
  fi
  run_args+=("${rest[@]}")
}

# The tests of one build, as many as passed; under CI a skipped test (an
# e2e test without its simulated machine) fails the stage, and so does a
# run that selects no test or runs none: the arguments after "--" may keep
# ctest from running any without a word of it (-N lists the tests, and a
# later --no-tests=ignore lets an empty selection pass).
run_ctest() { # dir, ctest args...
  local dir=$1 log=$stage_log rc=0 run_args
  shift
  if ! join_ctest_args "$@"; then
    stage_count="-LE after -- not joined"
    return 1
  fi
  ctest --test-dir "$root/$dir" -j "$jobs" --output-on-failure --timeout 600 --no-tests=error "${run_args[@]}" || rc=$?
  if grep -q '^No tests were found' "$log"; then
    echo "no test selected: the stage's tests and the ctest arguments given after -- (${ctest_args[*]:-none})" \
      "leave none to run"
    stage_count="no test selected"
    return 1
  fi
  local result='^ *[0-9]+/[0-9]+ Test +#[0-9]+: '
  local passed failed skipped
  passed=$(grep -c -E "$result.* Passed +[0-9.]+ sec\$" "$log" || true)
  skipped=$(grep -c -E "$result.*\*\*\*Skipped" "$log" || true)
  failed=$(grep -E "$result" "$log" | grep -c -v -E ' Passed +[0-9.]+ sec$|\*\*\*Skipped' || true)
  if [ $((passed + failed + skipped)) -eq 0 ]; then
    echo "no test ran: ctest reported no test's result with the ctest arguments given after --" \
      "(${ctest_args[*]:-none})"
    stage_count="no test ran"
    return 1
  fi
  stage_count="$passed passed"
  [ "$failed" -eq 0 ] || stage_count="$failed failed, $stage_count"
  [ "$skipped" -eq 0 ] || stage_count="$stage_count, $skipped skipped"
  if [ "$skipped" -ne 0 ] && [ "${CI:-}" = "true" ]; then
    # A skipped e2e test means the simulated machine could not be had; CI
    # must not pass without it.
    echo "tests were skipped under CI"
    stage_count="$stage_count under CI"
    return 1
  fi
  return "$rc"
}

