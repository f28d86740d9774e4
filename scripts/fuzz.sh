#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) in their own build folder and
# runs each one: first over its saved findings (fuzz/<target>/regressions/, every one must pass),
# then fuzzing for QM_FUZZ_SECONDS (default 20) from its seeds, its findings and the corpus grown by
# earlier runs (<build>/corpus/<target>). A finding is written to <build>/findings/<target>/ and
# fails the run; keep it under fuzz/<target>/regressions/ once the reader is mended. The readers'
# own lines on stderr (damaged-file reports) are dropped; sanitizer reports and failed checks stay.
# QM_FUZZ_JOBS targets run at the same time (default 1); each line of the summary is printed when
# its target ends.
#   bash scripts/fuzz.sh [TARGET...]        all targets, or the ones named
#   QM_FUZZ_SECONDS=600 QM_FUZZ_JOBS=3 bash scripts/fuzz.sh   the long run: 10 minutes a target
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QM_FUZZ_BUILD:-build-fuzz}
seconds=${QM_FUZZ_SECONDS:-20}
jobs=${QM_FUZZ_JOBS:-1}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_FUZZ=ON -DQM_BENCH=OFF >/dev/null
cmake --build "$build" -j"${QM_FUZZ_BUILD_JOBS:-$(nproc)}" -t qm_fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/*/seeds; do targets+=("$(basename "$(dirname "$dir")")"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its saved findings, then the fuzzing. Prints its summary line; fails on a finding.
run_target() {
  local t=$1
  local exe="$build/fuzz/fuzz_$t"
  local corpus="$build/corpus/$t"
  local findings="$build/findings/$t"
  local log="$build/fuzz-$t.log"
  local saved runs cov
  mkdir -p "$corpus" "$findings" "fuzz/$t/regressions"
  mapfile -t saved < <(find "fuzz/$t/regressions" -type f ! -name .gitkeep | sort)
  if [ ${#saved[@]} -gt 0 ] && ! "$exe" -timeout=10 -close_fd_mask=2 "${saved[@]}" >"$log" 2>&1; then
    echo "fuzz $t: a saved finding fails again (see $log)"
    return 1
  fi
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

failed=""
declare -A running=()
# Waits for one running target and records it when it failed.
reap() {
  local pid status=0
  wait -n -p pid || status=$?
  [ "$status" -eq 0 ] || failed="$failed ${running[$pid]}"
  unset "running[$pid]"
}
for t in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do reap; done
  run_target "$t" &
  running[$!]=$t
done
while [ ${#running[@]} -gt 0 ]; do reap; done
if [ -n "$failed" ]; then
  echo "fuzz targets with findings:$failed"
  exit 1
fi
