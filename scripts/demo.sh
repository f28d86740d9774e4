#!/usr/bin/env bash
# Builds the system, makes a demo machine (QUILLMERE_MACHINE, default ./machine) with the
# deliverables installed, and shows what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
machine=${QUILLMERE_MACHINE:-$PWD/machine}
build/bin/qm-machine --demo "$machine"
