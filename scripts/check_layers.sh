#!/usr/bin/env bash
# Checks every quoted #include of the tree against the layer table in scripts/layers.txt: a file
# may include its own folder's files and those of the folders its folder's row names. Prints each
# include that breaks the table, and each exception the table keeps that no longer occurs, and
# fails if there is any. Runs from any folder; reads the files git knows.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' '*.cxx' '*.inc' '*.c' | xargs grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' |
  awk -v table=scripts/layers.txt '
    function folder(path,   part, n) {
      n = split(path, part, "/")
      if (part[1] == "platform" && n > 2) return part[1] "/" part[2]
      return part[1]
    }
    function is_test(path) {
      return path ~ /_test\.cpp$/ || path ~ /test_support/ || path ~ /_testing\.h$/ ||
             path ~ /test_util/ || path ~ /fixture/ || path ~ /\/testdata\// || path ~ /^platform\/testing\//
    }
    BEGIN {
      while ((getline line < table) > 0) {
        sub(/#.*/, "", line)
        if (line ~ /^[[:space:]]*$/) continue
        if (line ~ /^except /) {
          split(line, w, /[[:space:]]+/)
          excepted[w[2] " -> " w[4]] = 1
          continue
        }
        name = line; sub(/:.*/, "", name)
        rest = line; sub(/^[^:]*:/, "", rest)
        known[name] = 1
        n = split(rest, targets, /[[:space:]]+/)
        for (i = 1; i <= n; i++) if (targets[i] != "") allowed[name, targets[i]] = 1
      }
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      if (inc !~ /\//) next                      # a file beside it
      from = folder(file); to = folder(inc)
      if (from == to || allowed[from, "*"] || allowed[from, to]) next
      if (is_test(file) && allowed["tests", to]) next
      key = file " -> " inc
      if (key in excepted) { seen[key] = 1; next }
      if (!(from in known)) { print "layers: " file ": folder " from " has no row in " table; bad = 1; next }
      line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
      print "layers: " file ":" line " includes " inc " (" from " may not include " to ")"
      bad = 1
    }
    END {
      for (key in excepted) if (!(key in seen)) { print "layers: the exception \"" key "\" no longer occurs: remove it from " table; bad = 1 }
      if (bad) exit 1
      print "layers: every include follows " table
    }'
