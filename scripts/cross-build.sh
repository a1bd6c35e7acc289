#!/usr/bin/env bash
# Builds kelvo-mcp and kelvo-standin for other platforms with the pinned Zig
# (tools/zig/, installed with npm ci), from the project's own CMake targets:
#
#   scripts/cross-build.sh [--all] BUILDS TARGET...
#
# --all builds every target of the project instead: the tests and their
# support (googletest compiled from Debian's source package), kelvo-bench,
# and the fuzz targets' sources, which are compiled but not linked (Zig has no
# fuzzer runtime); so every source file is compiled for the target
# (CMakeLists.txt refuses a file that no target holds).
#
# Each TARGET names a toolchain file cmake/zig-TARGET.cmake: aarch64-macos and
# x86_64-macos (macOS 11.0 or later), x86_64-linux-musl and aarch64-linux-musl
# (static). The programs of each end up in BUILDS/TARGET/, a Release build with
# warnings as errors in our own code; the targets are built at once, each with
# a share of the build jobs, its output in BUILDS/TARGET.log (shown when it
# fails). The libraries are compiled in: utf8proc and simdjson from their
# Debian source packages (of the versions whose headers are installed; fetched
# once into build-sources/, see debian_library_source in scripts/packages.sh),
# Boost.JSON header-only from the installed headers, and for Linux mimalloc,
# which takes musl's malloc's place. No header or library of this machine's
# own C library takes part: a build fails when a compile command names
# /usr/include or /usr/local/include. Needs x86_64 Linux with apt (the pinned
# Zig build and Debian's source packages); installs what is missing first.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'cross-build: %s\n' "$*" >&2; }
all=""
[ "${1:-}" != --all ] || { all=1; shift; }
[ $# -ge 2 ] || { log "usage: scripts/cross-build.sh [--all] BUILDS TARGET..."; exit 2; }
builds="$1"
shift
targets="$*"
linux=""
for target in $targets; do
  [ -f "$root/cmake/zig-$target.cmake" ] || { log "no toolchain file cmake/zig-$target.cmake"; exit 2; }
  case "$target" in *-linux-*) linux=1 ;; esac
done
if [ "$(uname -s)" != Linux ] || [ "$(uname -m)" != x86_64 ]; then
  log "needs x86_64 Linux, the platform of the pinned Zig build (this is $(uname -s) $(uname -m))"
  exit 1
fi

# Everything the builds share, once, before they start.
. "$root/scripts/packages.sh"
can_install_debian_packages || { log "needs apt-get and dpkg (Debian's source packages)"; exit 1; }
install_dependencies $program_dependencies
[ -z "$linux" ] || install_debian_packages libmimalloc-dev
install_npm_packages "$root/tools/zig" "Zig" || exit 1
[ -f /usr/include/boost/json.hpp ] || { log "/usr/include/boost/json.hpp is missing"; exit 1; }
# The libraries' source folders (debian-source.sh says why one cannot be had).
utf8proc="$(debian_library_source utf8proc utf8proc.h)"
simdjson="$(debian_library_source simdjson simdjson.h)"
mimalloc=""
[ -z "$linux" ] || mimalloc="$(debian_library_source mimalloc mimalloc.h)"
# What --all builds beyond the two programs, and googletest for it.
scope=(-DBUILD_TESTING=OFF -DKELVO_BUILD_BENCH=OFF -DKELVO_BUILD_FUZZERS=OFF)
goals=(--target kelvo-mcp kelvo-standin)
if [ -n "$all" ]; then
  googletest="$(debian_library_source googletest gtest/gtest.h)"
  scope=(-DBUILD_TESTING=ON "-DKELVO_GTEST_SOURCE_DIR=$googletest" -DKELVO_BUILD_BENCH=ON -DKELVO_BUILD_FUZZERS=ON)
  goals=()
fi

. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
set -- $targets
share=$(((jobs + $# - 1) / $#))

# One target's configure and build, and the check of its compile commands.
build_one() {
  local target="$1" build="$builds/$1" allocator=""
  case "$target" in *-linux-*) allocator="-DKELVO_MIMALLOC_SOURCE_DIR=$mimalloc" ;; esac
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig-$target.cmake" \
    -DCMAKE_BUILD_TYPE=Release "${scope[@]}" -DKELVO_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKELVO_BOOST_INCLUDE_DIR=/usr/include \
    "-DKELVO_UTF8PROC_SOURCE_DIR=$utf8proc" "-DKELVO_SIMDJSON_SOURCE_DIR=$simdjson/singleheader" \
    ${allocator:+"$allocator"} || return 1
  cmake --build "$build" -j "$share" ${goals[@]+"${goals[@]}"} || return 1
  if grep -E '(-I|-isystem|-iquote|-idirafter) ?/usr(/local)?/include' "$build/compile_commands.json"; then
    echo "FAILED: the compile commands above search the build machine's own headers"
    return 1
  fi
}

mkdir -p "$builds"
pids=""
for target in $targets; do
  build_one "$target" >"$builds/$target.log" 2>&1 &
  pids="$pids $!"
done
failed=""
for pid in $pids; do
  wait "$pid" || failed="$failed $1"
  shift
done
for target in $failed; do
  printf '\n== %s (%s)\n' "$target" "$builds/$target.log" >&2
  tail -n 60 "$builds/$target.log" >&2
done
[ -z "$failed" ] || { log "FAILED: the build for$failed (the end of each log above)"; exit 1; }
for target in $targets; do log "$target: $builds/$target/kelvo-mcp and kelvo-standin"; done
