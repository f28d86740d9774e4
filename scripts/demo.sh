#!/usr/bin/env bash
# Builds the system, makes a demo machine (QUILLMERE_MACHINE, default ./machine) with a handheld
# and a mail store holding sample records, configures the demo user through the configuration
# program's set-up wizard as an installer would (its answers scripted), shows the wizard's
# transcript, then shows both sides, runs a HotSync that merges them, changes records on each side
# with the two tools (qm-handheld, qm-mail), runs a second HotSync and shows both sides again with
# the HotSync log.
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
  grep -qs "^$client@" "$machine/session/rot.txt" && break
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

hh() { build/bin/qm-handheld "$@"; }
mail() { build/bin/qm-mail "$@"; }
# Both sides: every record of the four handheld databases, every item of the four default folders.
show_sides() {
  echo "-- Handheld --"
  for db in AddressDB DatebookDB ToDoDB MemoDB; do
    echo "[$db]"
    hh show "$db"
  done
  echo "-- Desktop store --"
  for folder in contacts calendar tasks notes; do
    echo "[$folder]"
    mail items "$folder"
  done
}
# A HotSync; a conduit that fails makes it end "with errors" (exit code 1), and the demo goes on.
hotsync() {
  "$machine/drive_c/Palm/HotSync.exe" /S || echo "(HotSync.exe ended with exit code $?)"
}
# The entry id of the desktop item of a folder whose subject holds a text.
item_id() { mail items "$1" | awk -v t="$2" 'index($0, t) { print $1; exit }'; }

echo
echo "== Before the first HotSync =="
show_sides

echo
echo "== First HotSync: both sides merged =="
hotsync
echo
show_sides

echo
echo "== Changes on each side =="
# Each change is shown as the command a person types.
step() {
  local shown=("$@")
  shown[0]=${shown[0]##*/}
  echo "\$ ${shown[*]}"
  "$@"
}
echo "On the handheld:"
step build/bin/qm-handheld change AddressDB "$(hh find AddressDB Smith)" company="Acme Ltd" phone2=mobile:555-0199
step build/bin/qm-handheld add DatebookDB date=2024-05-06 start=12:00 end=13:00 desc="Lunch with Ann"
step build/bin/qm-handheld change ToDoDB "$(hh find ToDoDB 'Buy milk')" completed=1
step build/bin/qm-handheld add MemoDB text="Gift ideas\nbook, scarf"
echo "In the mail store:"
step build/bin/qm-mail change "$(item_id contacts Lee)" JobTitle=Architect BusinessTelephoneNumber=555-0142
step build/bin/qm-mail change "$(item_id calendar Dentist)" Location="Main Street 4"
step build/bin/qm-mail add task Subject="Renew passport" Body="photos first"
step build/bin/qm-mail change "$(item_id notes Parking)" Body="Parking: level 4"

echo
echo "== Second HotSync: the changes cross =="
hotsync
echo
show_sides

log=$(find "$machine/drive_c/Palm" -maxdepth 2 -iname HotSync.Log | head -n 1)
if [ -n "$log" ]; then
  echo
  echo "== HotSync log (${log#"$machine"/}) =="
  iconv -f WINDOWS-1252 -t UTF-8 "$log"
fi
