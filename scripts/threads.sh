#!/usr/bin/env bash
# The engine's thread tests (the keep-alive and progress threads, also inside a whole course; ctest
# label "engine_threads") under ThreadSanitizer, in a build of their own. The sanitized build of
# scripts/test.sh runs the same tests under AddressSanitizer and UBSan; this build costs as much
# compiling as a third of that one, so it is a command of its own beside scripts/sweep.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
tsan=${QM_TSAN_BUILD:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_TSAN=ON -DQM_BENCH=OFF -DQM_WERROR=ON >/dev/null
cmake --build "$tsan" -j"$(nproc)" -t conduit_engine_test
cd "$tsan" && ctest --output-on-failure -L engine_threads
