#!/usr/bin/env bash
# Runs the suites that start the programs (the CTest label processes) against
# the programs in DIR, such as a release's from its unpacked tarball: the test
# binaries are those of the test build in build/ (or $KELVO_BUILD_DIR), which
# scripts/setup.sh makes first; every kelvo-mcp and kelvo-standin they start
# is DIR's (KELVO_TEST_PROGRAMS, tests/support/harness.h).
#
#   scripts/program-suites.sh DIR
#   KELVO_TEST_RUNNER=qemu-aarch64 scripts/program-suites.sh DIR
#
# DIR holds bin/kelvo-mcp and bin/kelvo-standin (an unpacked release tarball)
# or the two programs themselves. KELVO_TEST_RUNNER runs them under a command:
# qemu-aarch64 for the Linux aarch64 programs on an x86_64 machine,
# `arch -x86_64` for the Intel slice on Apple silicon. Exits non-zero when a
# case fails.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
log() { printf 'program-suites: %s\n' "$*" >&2; }
[ $# -eq 1 ] || { log "usage: scripts/program-suites.sh DIR"; exit 2; }
programs="$(CDPATH='' cd -- "$1" && pwd)" || { log "no folder $1"; exit 2; }
KELVO_BUILD_DIR="$build" "$root/scripts/setup.sh" </dev/null
. "$root/scripts/jobs.sh"
started="$(date +%s)"
KELVO_TEST_PROGRAMS="$programs" ctest --test-dir "$build" --output-on-failure -j "$(build_jobs)" -L '^processes$' >&2 ||
  { log "FAILED: the suites with the programs of $programs${KELVO_TEST_RUNNER:+ under $KELVO_TEST_RUNNER}"; exit 1; }
log "the suites passed with the programs of $programs${KELVO_TEST_RUNNER:+ under $KELVO_TEST_RUNNER} ($(($(date +%s) - started)) s)"
