#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (warnings as errors) and
# runs every test; then every fuzz target over its saved findings and a short fuzzing. Sized for CI
# on two cores: the whole interruption sweep (scripts/sweep.sh), the thread tests under
# ThreadSanitizer (scripts/threads.sh) and long fuzzing (scripts/fuzz.sh) are commands of their
# own. The interruption tests draw a few points from a seed that changes with each commit
# (QM_INTERRUPT_SEED, printed with the command that replays them), and so does the random two-way
# test's short sequence (QM_TWOWAY_SEED, the same commit seed unless set; a failing round prints
# the command that replays it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s so far)"; }
phase "layers"
# Every include follows the layer table (scripts/layers.txt).
bash scripts/check_layers.sh
build=${QM_TEST_BUILD:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BENCH=OFF -DQM_WERROR=ON >/dev/null
phase "sanitized build"
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -z "${QM_INTERRUPT_SEED:-}" ]; then
  commit=$(git rev-parse --short=7 HEAD 2>/dev/null || true)
  QM_INTERRUPT_SEED=$((16#${commit:-0}))
fi
export QM_INTERRUPT_SEED
export QM_TWOWAY_SEED=${QM_TWOWAY_SEED:-$QM_INTERRUPT_SEED}
phase "tests (interruption sample seed $QM_INTERRUPT_SEED, two-way seed $QM_TWOWAY_SEED)"
# The thread tests run inside conduit_engine_test already; their own entry is for the thread
# sanitizer's build (scripts/threads.sh). The random two-way test (label twoway) runs its short
# sequence here; scripts/sweep.sh plays its long ones.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" -LE "engine_threads")
phase "fuzz targets"
# Every fuzz target over its saved findings, then a minute of fuzzing shared by the targets.
QM_FUZZ_BUDGET=${QM_FUZZ_BUDGET:-60} QM_FUZZ_JOBS=${QM_FUZZ_JOBS:-$(nproc)} bash scripts/fuzz.sh
phase "done"
