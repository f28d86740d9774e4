#!/usr/bin/env bash
# Builds the system, makes a demo machine (QUILLMERE_MACHINE, default ./machine) with a handheld
# and a mail store holding sample records, runs a HotSync on it and shows both sides.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
machine=${QUILLMERE_MACHINE:-$PWD/machine}
rm -rf "$machine"
build/bin/qm-machine --demo "$machine"
export QUILLMERE_MACHINE="$machine"

echo
echo "== HotSync =="
"$machine/drive_c/Palm/HotSync.exe" /S
log=$(find "$machine/drive_c/Palm" -maxdepth 2 -iname HotSync.Log | head -n 1)
if [ -n "$log" ]; then
  echo "-- HotSync log --"
  cat "$log"
fi

echo
echo "== Handheld =="
build/bin/qm-handheld dbs
for db in AddressDB DatebookDB ToDoDB MemoDB; do
  build/bin/qm-handheld show "$db"
done

echo
echo "== Desktop store =="
for folder in contacts calendar tasks notes; do
  echo "-- $folder --"
  build/bin/qm-mail items "$folder"
done
