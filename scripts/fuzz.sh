#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) in their own build folder and
# runs them in two rounds. First each target replays its saved findings (fuzz/<target>/regressions/,
# every one must pass); this round always runs whole, whatever the time given to fuzzing. Then each
# target whose findings pass fuzzes from its seeds, its findings and the corpus grown by earlier
# runs (<build>/corpus/<target>) for the seconds below. A finding is written to
# <build>/findings/<target>/ and fails the run; keep it under fuzz/<target>/regressions/ once the
# reader is mended. The readers' own lines on stderr (damaged-file reports) are dropped; sanitizer
# reports and failed checks stay. Each line of the summary is printed when its target ends.
#
# How long each target fuzzes (0 in either: the findings are replayed, nothing is fuzzed):
#   QM_FUZZ_SECONDS   seconds for every target: the way to ask for a long run; wins over the budget
#   QM_FUZZ_BUDGET    seconds of fuzzing shared by the targets that fuzz: each gets
#                     BUDGET / ceil(targets / QM_FUZZ_JOBS) seconds (at least 1), so the fuzzing
#                     round ends within about BUDGET seconds
#   neither set       20 seconds a target
# Other settings:
#   QM_FUZZ_JOBS        targets run at the same time, in both rounds (default 1)
#   QM_FUZZ_BUILD       the build folder (default build-fuzz)
#   QM_FUZZ_BUILD_JOBS  compile jobs (default: the number of cores)
#   ASAN_OPTIONS, UBSAN_OPTIONS  taken as set, else: stop at the first error, leaks included
# Examples:
#   bash scripts/fuzz.sh [TARGET...]                         all targets, or the ones named
#   QM_FUZZ_BUDGET=120 QM_FUZZ_JOBS=2 bash scripts/fuzz.sh   the replay, then 2 minutes of fuzzing
#   QM_FUZZ_SECONDS=600 QM_FUZZ_JOBS=3 bash scripts/fuzz.sh  the long run: 10 minutes a target
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QM_FUZZ_BUILD:-build-fuzz}
jobs=${QM_FUZZ_JOBS:-1}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON -DQM_BENCH=OFF >/dev/null
cmake --build "$build" -j"${QM_FUZZ_BUILD_JOBS:-$(nproc)}" -t qm_fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/*/seeds; do targets+=("$(basename "$(dirname "$dir")")"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target's saved findings; prints a line and fails when one fails again.
replay_target() {
  local t=$1
  local exe="$build/fuzz/fuzz_$t"
  local log="$build/replay-$t.log"
  local saved
  mkdir -p "fuzz/$t/regressions"
  mapfile -t saved < <(find "fuzz/$t/regressions" -type f ! -name .gitkeep | sort)
  [ ${#saved[@]} -gt 0 ] || return 0
  if ! "$exe" -timeout=10 -close_fd_mask=2 "${saved[@]}" >"$log" 2>&1; then
    echo "fuzz $t: a saved finding fails again (see $log)"
    return 1
  fi
}

# One target's fuzzing. Prints its summary line; fails on a finding.
fuzz_target() {
  local t=$1
  local exe="$build/fuzz/fuzz_$t"
  local corpus="$build/corpus/$t"
  local findings="$build/findings/$t"
  local log="$build/fuzz-$t.log"
  local runs cov
  mkdir -p "$corpus" "$findings"
  if "$exe" -dict=fuzz/quillmere.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "fuzz/$t/seeds" "fuzz/$t/regressions" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz $t: ${runs:-?} executions, ${cov:-cov: ?}, no finding"
  else
    echo "fuzz $t: finding in $findings (see $log)"
    tail -40 "$log"
    return 1
  fi
}

failed=()
declare -A running=()
# Waits for one running target and records it when it failed.
reap() {
  local pid status=0
  wait -n -p pid || status=$?
  [ "$status" -eq 0 ] || failed+=("${running[$pid]}")
  unset "running[$pid]"
}
# Runs `$1 TARGET` for each of the targets given after it, QM_FUZZ_JOBS at a time.
run_all() {
  local step=$1 t
  shift
  for t in "$@"; do
    while [ ${#running[@]} -ge "$jobs" ]; do reap; done
    "$step" "$t" &
    running[$!]=$t
  done
  while [ ${#running[@]} -gt 0 ]; do reap; done
}

run_all replay_target "${targets[@]}"
echo "fuzz: saved findings of ${#targets[@]} targets replayed, ${#failed[@]} failing"
passed=()
for t in "${targets[@]}"; do
  [[ " ${failed[*]} " == *" $t "* ]] || passed+=("$t")
done
if [ -n "${QM_FUZZ_SECONDS:-}" ]; then
  seconds=$QM_FUZZ_SECONDS
elif [ -n "${QM_FUZZ_BUDGET:-}" ]; then
  rounds=$(((${#passed[@]} + jobs - 1) / jobs))
  seconds=$((rounds > 0 ? QM_FUZZ_BUDGET / rounds : 0))
  if [ "$QM_FUZZ_BUDGET" -gt 0 ] && [ "$seconds" -lt 1 ]; then seconds=1; fi
else
  seconds=20
fi
if [ "$seconds" -gt 0 ] && [ ${#passed[@]} -gt 0 ]; then
  echo "fuzz: ${#passed[@]} targets, $seconds s each, $jobs at a time"
  run_all fuzz_target "${passed[@]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}"
  exit 1
fi
