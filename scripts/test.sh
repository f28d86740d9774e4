#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QM_TEST_BUILD:-build-asan}
# With the whole interruption sweep and the kill test (ctest label "interrupt").
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BENCH=OFF -DQM_INTERRUPT_FULL=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
# Every fuzz target over its saved findings, then about 20 seconds of fuzzing each.
QM_FUZZ_SECONDS=${QM_FUZZ_SECONDS:-20} bash scripts/fuzz.sh
# The engine's thread tests once more under ThreadSanitizer, in a build of their own.
tsan=${QM_TSAN_BUILD:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_TSAN=ON -DQM_BENCH=OFF >/dev/null
cmake --build "$tsan" -j"$(nproc)" -t conduit_engine_test
cd "$tsan" && ctest --output-on-failure -L engine_threads
