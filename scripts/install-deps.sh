#!/usr/bin/env bash
# Installs what the build and the tests need (Debian, as root).
set -euo pipefail
pkgs="build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libzip-dev unzip clang libclang-rt-dev clang-format"
missing=""
for p in $pkgs; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing >/dev/null
fi
