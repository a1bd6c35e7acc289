#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, then builds
# kelvo-mcp, the stand-in app and the tests into build/ (or $KELVO_BUILD_DIR).
# Safe to run again. On Debian it uses apt-get (as root, or through sudo); on
# macOS it checks cmake, pkg-config, boost, utf8proc, simdjson, googletest and
# node, and installs the missing ones with Homebrew (or names them and stops
# when there is no `brew`).
#
# Settings for the scripts that build through this one:
#   KELVO_BUILD_TYPE     CMake build type (RelWithDebInfo for a new build
#                        folder; one configured before keeps its own type)
#   KELVO_STATIC_RELEASE ON builds the programs as users get them (linked
#                        statically, unused code dropped; simdjson compiled
#                        in from Debian's source package where it can be had,
#                        see packages.sh); OFF (the default) links shared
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

# One set-up at a time in a build folder: two run.sh started together would
# otherwise build the same files at once and link half-written archives. The
# lock is a folder made with mkdir, which is atomic everywhere (macOS has no
# flock), holding its owner's PID; the owner removes it on every way out, and a
# waiter takes over a lock whose owner is gone.
lock="$build/kelvo-setup.lock"
held=""
trap '[ -z "$held" ] || rm -rf "$lock"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

take_lock() {
  local owner polls=0 told=""
  mkdir -p "$build"
  until mkdir "$lock" 2>/dev/null; do
    owner="$(cat "$lock/pid" 2>/dev/null || true)"
    if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then
      polls=0
      [ -n "$told" ] || packages_log "waiting for process $owner, which is building in $build"
      told=1
    elif [ -n "$owner" ] || [ "$polls" -ge 50 ]; then
      # A dead owner, or none for 5 s: its owner died before it wrote its PID.
      break_lock "$owner"
      polls=0
    else
      polls=$((polls + 1))  # the owner is about to write its PID, or has just left
    fi
    sleep 0.1
  done
  held=1
  printf '%s\n' "$$" >"$lock/pid"
}

# Removes the lock of an owner that is gone. Waiters that all saw it stale do
# this one at a time, under a second lock folder, and only while the lock still
# names that owner: else one could remove the lock another has just taken. That
# folder is held for a moment only; one that stays for 10 s lost its holder.
breaking=0
break_lock() {
  if mkdir "$lock.break" 2>/dev/null; then
    breaking=0
    [ "$(cat "$lock/pid" 2>/dev/null || true)" != "$1" ] || rm -rf "$lock"
    rmdir "$lock.break"
  elif [ "$breaking" -ge 100 ]; then
    rmdir "$lock.break" 2>/dev/null || true
    breaking=0
  else
    breaking=$((breaking + 1))
  fi
}

take_lock
# A folder configured before keeps its build type unless one is asked for:
# run.sh on a Release build/ must not rebuild it as another type.
type_setting=""
if [ -n "${KELVO_BUILD_TYPE:-}" ]; then
  type_setting="-DCMAKE_BUILD_TYPE=$KELVO_BUILD_TYPE"
elif ! grep -q '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" 2>/dev/null; then
  type_setting="-DCMAKE_BUILD_TYPE=RelWithDebInfo"
fi
static="${KELVO_STATIC_RELEASE:-OFF}"
decoder_setting=""
# The static build is the one users get: simdjson is compiled in where it can be.
[ "$static" != ON ] || decoder_setting="$(simdjson_release_setting)"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}"
cmake -S "$root" -B "$build" ${type_setting:+"$type_setting"} ${decoder_setting:+"$decoder_setting"} \
  -DKELVO_STATIC_RELEASE="$static" -DBUILD_TESTING="$testing" ${KELVO_CMAKE_ARGS:-} >&2
cmake --build "$build" -j "$jobs" ${KELVO_BUILD_TARGETS:+--target $KELVO_BUILD_TARGETS} >&2
