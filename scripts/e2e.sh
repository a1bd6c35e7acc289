#!/usr/bin/env bash
# Runs the end-to-end sessions with real MCP clients (the TypeScript SDK client
# and the Inspector CLI) against the built kelvo-mcp and kelvo-standin in
# build/ (or $KELVO_BUILD_DIR). Installs Node.js and the pinned npm packages
# first when they are missing. Exits non-zero when a test fails.
#
#   scripts/e2e.sh [FILE...]    only these files of tests/e2e/ (all *.test.mjs)
#
# The sessions (session.test.mjs, inspector.test.mjs) need only the two
# programs; run.test.mjs drives scripts/run.sh and scripts/install.sh, which
# build, so it needs a CMake build folder.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
e2e="$root/tests/e2e"
log() { printf 'e2e: %s\n' "$*" >&2; }
[ -x "$build/kelvo-mcp" ] && [ -x "$build/kelvo-standin" ] || { log "no kelvo-mcp and kelvo-standin in $build: run scripts/setup.sh first"; exit 1; }
build="$(CDPATH='' cd -- "$build" && pwd)"

. "$root/scripts/packages.sh"
install_npm_packages "$e2e" "the MCP client packages" || exit 1

cd "$e2e"
KELVO_BUILD_DIR="$build" node --test ${1+"$@"}
