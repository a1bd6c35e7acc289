#!/usr/bin/env bash
# Proves on Linux that the project builds for macOS: every CMake target of
# it (kelvo-mcp and kelvo-standin, the tests and their support with
# googletest, kelvo-bench, and the fuzz targets' sources, compiled but not
# linked) is configured with the toolchain files cmake/zig-aarch64-macos.cmake
# and cmake/zig-x86_64-macos.cmake and built (scripts/cross-build.sh --all)
# against macOS's own libc and libc++ headers, with warnings as errors in our
# own code and no header of this machine's C library on the include path. A
# call that exists only on Linux (memfd_create, accept4, pipe2, epoll,
# SO_PEERCRED, <sys/sysmacros.h>) outside an `#ifdef __linux__` branch fails
# here. CMakeLists.txt refuses a source file that no target holds, so none
# escapes the check. Both programs are then checked as macOS 11.0 executables
# that link libSystem alone, the arm64 ones with a valid ad-hoc signature
# (scripts/check-binary.mjs).
#
# The builds go to build-cross/aarch64-macos/ and build-cross/x86_64-macos/
# (or under $KELVO_CROSS_BUILD_DIR), which scripts/release.sh builds on. It
# needs x86_64 Linux with apt, the platform of the pinned Zig build and of
# Debian's source packages; on macOS the normal build is the check, and the
# script does nothing.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${KELVO_CROSS_BUILD_DIR:-$root/build-cross}"
targets="aarch64-macos x86_64-macos"
log() { printf 'macos-check: %s\n' "$*" >&2; }

case "$(uname -s)" in
  Darwin) log "not needed on macOS: the normal build is the macOS build"; exit 0 ;;
  Linux) ;;
  *) log "runs on Linux only: skipped"; exit 0 ;;
esac
[ "$(uname -m)" = "x86_64" ] || { log "the pinned Zig build runs on x86_64 Linux only: skipped"; exit 0; }
started="$(date +%s)"

# shellcheck disable=SC2086 # the target names have no blanks
"$root/scripts/cross-build.sh" --all "$builds" $targets
node "$root/scripts/check-binary.mjs" macos arm64 \
  "$builds/aarch64-macos/kelvo-mcp" "$builds/aarch64-macos/kelvo-standin" >&2
node "$root/scripts/check-binary.mjs" macos x86_64 \
  "$builds/x86_64-macos/kelvo-mcp" "$builds/x86_64-macos/kelvo-standin" >&2

# What was compiled: every source file of the project, since CMakeLists.txt
# refuses one that no target holds.
for target in $targets; do
  log "$target: $(grep -c '"file":' "$builds/$target/compile_commands.json") source files compiled, every target built"
done
log "the project builds for ${targets// / and } ($(($(date +%s) - started)) s)"
