#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the format of the C
# and C++ files (scripts/format-check.sh), the C++ suites under CTest, the
# macOS build (scripts/macos-check.sh), the release files and
# their gates (scripts/release-check.sh: on x86_64 Linux), the workflow files
# against their schema (scripts/workflow-check.sh), the end-to-end sessions
# with real MCP clients, the C++ suites again under AddressSanitizer and
# UBSan and with the server under valgrind (scripts/sanitize.sh), and on
# Linux a short run of every fuzz target (scripts/fuzz.sh, 30 s each, all at
# once).
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/format-check.sh"
. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
"$root/scripts/macos-check.sh"
"$root/scripts/release-check.sh"
"$root/scripts/workflow-check.sh"
"$root/scripts/e2e.sh"
"$root/scripts/sanitize.sh"
if [ "$(uname -s)" = "Linux" ]; then
  KELVO_FUZZ_PARALLEL=1 "$root/scripts/fuzz.sh" "${KELVO_FUZZ_SECONDS:-30}"
fi
