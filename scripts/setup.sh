#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, then builds
# kelvo-mcp, the stand-in app and the tests into build/ (or $KELVO_BUILD_DIR).
# Safe to run again. On Debian it uses apt-get (as root, or through sudo); on
# macOS it checks cmake, pkg-config, boost, utf8proc, simdjson, googletest and
# node, and installs the missing ones with Homebrew (or names them and stops
# when there is no `brew`).
#
# Settings for the scripts that build through this one:
#   KELVO_BUILD_TYPE     CMake build type (RelWithDebInfo)
#   KELVO_BUILD_TESTING  OFF builds the two programs only, and needs neither
#                        googletest nor node (ON)
#   KELVO_BUILD_TARGETS  the targets to build (all)
#   KELVO_CMAKE_ARGS     more arguments for CMake
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (one per core)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
testing="${KELVO_BUILD_TESTING:-ON}"
. "$root/scripts/packages.sh"

if [ "$testing" = OFF ]; then
  install_dependencies $program_dependencies
else
  install_dependencies $program_dependencies $test_dependencies
fi
if [ -n "${KELVO_EXTRA_PACKAGES:-}" ] && can_install_debian_packages; then
  install_debian_packages $KELVO_EXTRA_PACKAGES
fi

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${KELVO_BUILD_TYPE:-RelWithDebInfo}" \
  -DBUILD_TESTING="$testing" ${KELVO_CMAKE_ARGS:-} >&2
cmake --build "$build" -j "$jobs" ${KELVO_BUILD_TARGETS:+--target $KELVO_BUILD_TARGETS} >&2
