#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites under
# CTest, then the end-to-end session with real MCP clients.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ -x "$root/scripts/e2e.sh" ]; then
  "$root/scripts/e2e.sh"
fi
