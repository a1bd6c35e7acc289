#!/usr/bin/env bash
# Installs what the build needs when it is missing, then builds kelvo-mcp and
# the stand-in app into build/ (or $KELVO_BUILD_DIR). Safe to run again.
# On Debian it uses apt-get (as root, or through sudo); on macOS it expects
# Homebrew's cmake, pkg-config, boost, simdjson, utf8proc and googletest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
log() { printf 'setup: %s\n' "$*" >&2; }
. "$root/scripts/packages.sh"

if can_install_debian_packages; then
  install_debian_packages cmake make g++ pkg-config libboost-json1.81-dev libsimdjson-dev libutf8proc-dev libgtest-dev ${KELVO_EXTRA_PACKAGES:-}
elif [ "$(uname -s)" = "Darwin" ]; then
  for tool in cmake pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || { log "missing $tool: brew install cmake pkg-config boost simdjson utf8proc googletest"; exit 1; }
  done
fi

jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KELVO_BUILD_TYPE:-RelWithDebInfo}" ${KELVO_CMAKE_ARGS:-} >&2
cmake --build "$build" -j "$jobs" ${KELVO_BUILD_TARGETS:+--target $KELVO_BUILD_TARGETS} >&2
