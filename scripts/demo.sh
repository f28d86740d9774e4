#!/usr/bin/env bash
# Builds the system, makes a demo machine and runs the main job on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
machine=${QUILLMERE_MACHINE:-$PWD/machine}
if [ -x build/bin/qm-machine ]; then
  build/bin/qm-machine --demo "$machine"
else
  echo "machine maker not built yet"
fi
