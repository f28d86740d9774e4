#!/usr/bin/env bash
# The whole interruption sweep, in the sanitized build of scripts/test.sh: for each conduit the
# handheld's link dropped at every sync call of its scenario's HotSync, and HotSync.exe killed at 25
# seeded sync calls, each followed by the user's recovery and the check of both sides. Eight runs
# (two per conduit) share the cores; each prints its figures (interruption points, trials, records
# lost, doubled, deletions back, Re-Synchronize) and the time it took. Fails when any run fails;
# its log stays in <build>/sweep/. Beside them, the mail store's long race: writers, readers and
# HotSyncs on one machine at once for QM_MAIL_RACE_ROUNDS rounds (default 150). With TwoWay, the
# random two-way test's long sequences: each a fresh demo machine, random edits on both sides of all
# four conduits under random settings for eight rounds, each round's HotSync and a second one
# checked against the reference model; each sequence prints its seed and figures, and a failing one
# the commands that replay it. They run when named; scripts/test.sh runs one short sequence.
#   bash scripts/sweep.sh                 the four conduits and the race, $(nproc) runs at a time
#   QM_SWEEP_JOBS=2 bash scripts/sweep.sh fewer at a time
#   bash scripts/sweep.sh DateBook        one conduit's two runs (AddressBook ToDoList DateBook MemoPad)
#   bash scripts/sweep.sh MailRace        the mail store's race alone
#   bash scripts/sweep.sh TwoWay          the two-way sequences alone (QM_TWOWAY_SEED moves them,
#                                         QM_TWOWAY_ROUNDS sets their length)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QM_TEST_BUILD:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" -t conduit_interrupt_test conduit_twoway_test conduit_whole_test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QM_MAIL_RACE_ROUNDS=${QM_MAIL_RACE_ROUNDS:-150}
conduits=("$@")
[ ${#conduits[@]} -gt 0 ] || conduits=(AddressBook ToDoList DateBook MemoPad MailRace)
logs="$build/sweep"
mkdir -p "$logs"
runs=()
for c in "${conduits[@]}"; do
  if [ "$c" = MailRace ]; then
    runs+=("conduit_whole_test:MailClientBesideHotSyncTest.WritersReadersAndHotSyncsRunTogether")
  elif [ "$c" = TwoWay ]; then
    for n in $(seq 0 31); do runs+=("conduit_twoway_test:RandomTwoWaySweep.DISABLED_Sequence/$n"); done
  else
    runs+=("conduit_interrupt_test:FaultSweepTest.DISABLED_LinkDroppedAtEverySyncCall/$c"
           "conduit_interrupt_test:KillTest.DISABLED_HotSyncKilledAtRandomPoints/$c")
  fi
done

# One run ("<test binary>:<test>"): its test alone, its figures and time on one line, its log kept.
sweep_one() {
  local binary=${1%%:*} name=${1#*:} log start status=0
  log="$logs/$(echo "$name" | tr './' '__').log"
  start=$(date +%s)
  "$build/tests/$binary" --gtest_also_run_disabled_tests --gtest_filter="*$name" >"$log" 2>&1 || status=$?
  local figures
  figures=$(sed -n 's/^\[ figures \] //p' "$log" | tr '\n' ' ')
  if [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' "$log"; then
    echo "sweep $name: ${figures:-no figures} ($(($(date +%s) - start)) s)"
  else
    echo "sweep $name: FAILED ($(($(date +%s) - start)) s, see $log)"
    grep -E '(Failure|error|lost|twice|back|missing|unexpected|failed|replay)' "$log" | head -20
    return 1
  fi
}
export -f sweep_one
export build logs
started=$(date +%s)
status=0
printf '%s\n' "${runs[@]}" | xargs -P "${QM_SWEEP_JOBS:-$(nproc)}" -I{} bash -c 'sweep_one "$@"' _ {} || status=$?
echo "sweep: ${#runs[@]} runs in $(($(date +%s) - started)) s"
exit "$status"
