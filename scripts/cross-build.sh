#!/usr/bin/env bash
# Builds kelvo-mcp and kelvo-standin for another platform with the pinned Zig
# (tests/macos/, installed with npm ci), from the project's own CMake targets:
#
#   scripts/cross-build.sh TARGET BUILD
#
# TARGET is one of the toolchain files cmake/zig-TARGET.cmake:
# aarch64-macos and x86_64-macos (macOS 11.0 or later), x86_64-linux-musl and
# aarch64-linux-musl (static). The programs end up in BUILD/, a Release build
# with warnings as errors in our own code. The libraries are compiled in:
# utf8proc and simdjson from their Debian source packages (of the versions
# whose headers are installed; fetched once into build-sources/, see
# debian_library_source in scripts/packages.sh), Boost.JSON header-only from
# the installed headers, and for Linux mimalloc, which takes musl's malloc's
# place. No header or library of this machine's own C library takes part:
# the build fails when a compile command names /usr/include or
# /usr/local/include. Needs x86_64 Linux with apt (the pinned Zig build and
# Debian's source packages); installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'cross-build: %s\n' "$*" >&2; }
[ $# -eq 2 ] || { log "usage: scripts/cross-build.sh TARGET BUILD"; exit 2; }
target="$1"
build="$2"
[ -f "$root/cmake/zig-$target.cmake" ] || { log "no toolchain file cmake/zig-$target.cmake"; exit 2; }
if [ "$(uname -s)" != Linux ] || [ "$(uname -m)" != x86_64 ]; then
  log "needs x86_64 Linux, the platform of the pinned Zig build (this is $(uname -s) $(uname -m))"
  exit 1
fi

. "$root/scripts/packages.sh"
can_install_debian_packages || { log "needs apt-get and dpkg (Debian's source packages)"; exit 1; }
install_dependencies $program_dependencies
case "$target" in *-linux-*) install_debian_packages libmimalloc-dev ;; esac
install_npm_packages "$root/tests/macos" "Zig" || exit 1

# The libraries' source folders (debian-source.sh says why one cannot be had).
utf8proc="$(debian_library_source utf8proc utf8proc.h)"
simdjson="$(debian_library_source simdjson simdjson.h)"
settings=(-DKELVO_BOOST_INCLUDE_DIR=/usr/include "-DKELVO_UTF8PROC_SOURCE_DIR=$utf8proc"
  "-DKELVO_SIMDJSON_SOURCE_DIR=$simdjson/singleheader")
case "$target" in
  *-linux-*)
    mimalloc="$(debian_library_source mimalloc mimalloc.h)"
    settings+=("-DKELVO_MIMALLOC_SOURCE_DIR=$mimalloc") ;;
esac
[ -f /usr/include/boost/json.hpp ] || { log "/usr/include/boost/json.hpp is missing"; exit 1; }

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig-$target.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKELVO_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${settings[@]}" >&2
cmake --build "$build" -j "$jobs" --target kelvo-mcp kelvo-standin >&2

if grep -E '(-I|-isystem|-iquote|-idirafter) ?/usr(/local)?/include' "$build/compile_commands.json" >&2; then
  log "FAILED: the compile commands above search the build machine's own headers"
  exit 1
fi
log "$target: $build/kelvo-mcp and $build/kelvo-standin"
