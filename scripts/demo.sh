#!/usr/bin/env bash
# Builds the system, makes a demo machine (QUILLMERE_MACHINE, default ./machine) with a handheld
# and a mail store holding sample records, configures the demo user through the configuration
# program's set-up wizard as an installer would (its answers scripted), shows the wizard's
# transcript, runs a HotSync and shows both sides.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
machine=${QUILLMERE_MACHINE:-$PWD/machine}
rm -rf "$machine"
build/bin/qm-machine --demo --unconfigured "$machine" >/dev/null
export QUILLMERE_MACHINE="$machine"

echo
echo "== Set-up wizard: Brenlow.exe /I /W =="
# The user's answers: the mail client for all four conduits, merge both sides, Finish; the end
# box takes its OK. The mail client runs meanwhile (and through the HotSync), so its default
# folders are found at once.
cat >"$machine/session/dialog-script" <<'SCRIPT'
172 select 1268 "Outlook 97, 98, 2000 for all conduits"
172 click 12324
107 click 1181
107 click 12324
198 click 12325
SCRIPT
"$machine/drive_c/Program Files/Mail Client/OUTLOOK.EXE" &
client=$!
trap 'kill "$client" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -qs "^$client " "$machine/session/rot.txt" && break
  sleep 0.1
done
"$machine/drive_c/Program Files/Quillmere/Brenlow.exe" /I /W
# The transcript from the machine's journal: the pages shown, what the script did, the boxes.
awk -F'\t' '
  function field(name,   i, n) {
    for (i = 2; i <= NF; i++) { n = index($i, "="); if (substr($i, 1, n - 1) == name) return substr($i, n + 1) }
    return ""
  }
  field("caller") != "Brenlow.exe" { next }
  $1 == "dialog-open" && field("id") != "0" { print "page " field("id") ": " field("caption") }
  $1 == "dialog-action" && field("by") == "script" { print "  " field("action") " " field("control") " " field("value") }
  $1 == "msgbox" { t = field("text"); gsub(/%0D|%0A/, " ", t); print "box \"" field("caption") "\": " t " -> " field("answer") }
' "$machine/session/journal.log" | iconv -f WINDOWS-1252 -t UTF-8

echo
echo "== HotSync =="
# A conduit that fails makes the HotSync end "with errors" (exit code 1); both sides are shown anyway.
"$machine/drive_c/Palm/HotSync.exe" /S || echo "(HotSync.exe ended with exit code $?)"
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
