#!/usr/bin/env bash
# Checks that every C++ file git knows is laid out as .clang-format says (clang-format --dry-run);
# prints each file that is not, with the command that lays it out, and fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format: these files differ from .clang-format (clang-format -i FILE lays them out):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "format: every C++ file follows .clang-format"
