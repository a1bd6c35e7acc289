#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, then builds
# kelvo-mcp, the stand-in app and the tests into build/ (or $KELVO_BUILD_DIR).
# Safe to run again. On Debian it uses apt-get (as root, or through sudo); on
# macOS it checks cmake, pkg-config, boost, utf8proc, simdjson, googletest and
# node, and installs the missing ones with Homebrew (or names them and stops
# when there is no `brew`).
#
# Settings for the scripts that build through this one:
#   KELVO_BUILD_TYPE     CMake build type (CMakeLists.txt's RelWithDebInfo for
#                        a new build folder; one configured before keeps its own)
#   KELVO_STATIC_RELEASE ON builds the programs as users get them (linked
#                        statically, unused code dropped; simdjson compiled
#                        in from Debian's source package where it can be had,
#                        see packages.sh); OFF (the default) links shared
#   KELVO_BUILD_TESTING  OFF builds the two programs only, and needs neither
#                        googletest nor node (ON)
#   KELVO_BUILD_TARGETS  the targets to build (all)
#   KELVO_CMAKE_ARGS     more arguments for CMake
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (one per processor; scripts/jobs.sh)
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
testing="${KELVO_BUILD_TESTING:-ON}"
. "$root/scripts/packages.sh"

if [ "$testing" = OFF ]; then
  install_dependencies $program_dependencies
else
  install_dependencies $program_dependencies $test_dependencies
fi

# One set-up at a time in a build folder (scripts/lock.sh).
. "$root/scripts/lock.sh"
trap '[ -z "$held" ] || rm -rf "$lock"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$build"
take_lock "$build/kelvo-setup.lock"
# A folder configured before keeps its build type unless one is asked for
# (CMakeLists.txt gives a new one its default): run.sh on a Release build/
# must not rebuild it as another type.
type_setting=""
[ -z "${KELVO_BUILD_TYPE:-}" ] || type_setting="-DCMAKE_BUILD_TYPE=$KELVO_BUILD_TYPE"
static="${KELVO_STATIC_RELEASE:-OFF}"
decoder_setting=""
# The static build is the one users get: simdjson is compiled in where it can be.
[ "$static" != ON ] || decoder_setting="$(simdjson_release_setting)"
. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
cmake -S "$root" -B "$build" ${type_setting:+"$type_setting"} ${decoder_setting:+"$decoder_setting"} \
  -DKELVO_STATIC_RELEASE="$static" -DBUILD_TESTING="$testing" ${KELVO_CMAKE_ARGS:-} >&2
cmake --build "$build" -j "$jobs" ${KELVO_BUILD_TARGETS:+--target $KELVO_BUILD_TARGETS} >&2
