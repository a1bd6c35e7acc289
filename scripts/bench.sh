#!/usr/bin/env bash
# Builds kelvo-mcp, the stand-in app, the C floor and kelvo-bench in Release into
# build-bench/ (or $KELVO_BENCH_BUILD_DIR), installs the SDK server's npm
# packages (bench/sdk-server) where Node.js is there or can be installed, and
# prints the benchmark table (bench/README.md tells what it shows).
# Not part of the test command; best run on an otherwise idle machine.
#
#   scripts/bench.sh [--quick]
#   KELVO_BENCH_BASELINE=/path/to/older/kelvo-mcp scripts/bench.sh   (adds a "before" column)
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BENCH_BUILD_DIR:-$root/build-bench}"
. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
. "$root/scripts/packages.sh"
decoder_setting="$(simdjson_release_setting)"  # the release binary as install.sh builds it
# The SDK server's npm packages, for its column; without Node.js the table has none.
install_npm_packages "$root/bench/sdk-server" "the MCP TypeScript SDK for the SDK server" ||
  packages_log "Node.js cannot be had here: the table has no SDK server column"
cmake -S "$root/bench" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVO_STATIC_RELEASE=ON ${decoder_setting:+"$decoder_setting"} >&2
cmake --build "$build" -j "$jobs" --target kelvo-bench >&2
exec "$build/kelvo-bench" "$@"
