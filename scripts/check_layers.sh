#!/usr/bin/env bash
# Checks every quoted #include of the tree against the layer table in scripts/layers.txt: a file
# may include its own folder's files and those of the folders its folder's row names. Inside a
# folder, the modules (a .h/.cpp pair, named by its path without the extension) include one
# another without a cycle, unless the table names that cycle. Prints each include that breaks the
# table, each cycle it does not name, and each exception or cycle it keeps that no longer occurs,
# and fails if there is any. Runs from any folder; reads the files git knows.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' '*.cxx' '*.inc' '*.c' | xargs grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' |
  awk -v table=scripts/layers.txt '
    function folder(path,   part, n) {
      n = split(path, part, "/")
      if (part[1] == "platform" && n > 2) return part[1] "/" part[2]
      return part[1]
    }
    function module(path) { sub(/\.[^.\/]*$/, "", path); return path }
    function sorted(list,   item, n, i, j, t, out) {
      n = split(list, item, /[[:space:]]+/)
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && item[j - 1] > item[j]; j--) { t = item[j]; item[j] = item[j - 1]; item[j - 1] = t }
      out = ""
      for (i = 1; i <= n; i++) if (item[i] != "") out = out (out == "" ? "" : " ") item[i]
      return out
    }
    function is_test(path) {
      return path ~ /_test\.cpp$/ || path ~ /test_support/ || path ~ /_testing\.h$/ ||
             path ~ /test_util/ || path ~ /fixture/ || path ~ /\/testdata\// || path ~ /^platform\/testing\//
    }
    BEGIN {
      while ((getline line < table) > 0) {
        if (line ~ /^cycle / && line !~ /#[[:space:]]*[^[:space:]]/) {
          print "layers: " table " keeps a cycle without its reason: " line; bad = 1
        }
        sub(/#.*/, "", line)
        if (line ~ /^[[:space:]]*$/) continue
        if (line ~ /^cycle /) {
          sub(/^cycle[[:space:]]+/, "", line)
          named[sorted(line)] = 1
          continue
        }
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
      target = inc
      if (inc !~ /\//) { target = file; sub(/[^\/]*$/, "", target); target = target inc }
      a = module(file); b = module(target)
      if (a != b && folder(file) == folder(target) && !((a, b) in edge)) {
        edge[a, b] = 1; next_of[a] = next_of[a] " " b; node[a] = 1
      }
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
      # A module is on a cycle when it reaches itself; its cycle is every module it reaches that
      # reaches it back.
      for (v in node) {
        split("", seen_by); n = split(next_of[v], stack, " ")
        while (n > 0) {
          u = stack[n--]
          if (u == "" || (u in seen_by)) continue
          seen_by[u] = 1; reach[v, u] = 1
          m = split(next_of[u], more, " ")
          for (i = 1; i <= m; i++) stack[++n] = more[i]
        }
      }
      for (v in node) {
        if (!((v, v) in reach)) continue
        members = ""
        for (u in node) if (((v, u) in reach) && ((u, v) in reach)) members = members " " u
        found[sorted(members)] = 1
      }
      for (key in found) if (!(key in named)) { print "layers: modules that include one another in a cycle: " key; bad = 1 }
      for (key in named) if (!(key in found)) { print "layers: the cycle \"" key "\" no longer occurs: remove it from " table; bad = 1 }
      for (key in excepted) if (!(key in seen)) { print "layers: the exception \"" key "\" no longer occurs: remove it from " table; bad = 1 }
      if (bad) exit 1
      print "layers: every include follows " table "; no module cycle but those it names"
    }'
