#!/usr/bin/env bash
# Looks for memory faults, undefined behaviour and leaks in two more passes
# over the tests:
#
#   asan      builds everything (tests, kelvo-mcp, kelvo-standin) with
#             AddressSanitizer and UBSan into build-asan/ (or
#             $KELVO_ASAN_BUILD_DIR) and runs the whole CTest suite there.
#   valgrind  builds normally into build-valgrind/ (or
#             $KELVO_VALGRIND_BUILD_DIR) and runs the suites that drive the
#             real binaries with kelvo-mcp under valgrind's memcheck.
#
#   scripts/sanitize.sh [asan] [valgrind]      (both when none is named)
#   KELVO_ASAN_CXX=clang++ scripts/sanitize.sh asan   (another compiler for
#                                                     the asan pass; g++ on Linux)
#
# Every report is a failure, also one from a child process whose stderr no
# test reads: the sanitizers and memcheck write their reports to files, which
# are checked (and printed) after the run. Installs valgrind when it is missing.
# Exit status 0 when both passes found nothing.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
asan_build="${KELVO_ASAN_BUILD_DIR:-$root/build-asan}"
valgrind_build="${KELVO_VALGRIND_BUILD_DIR:-$root/build-valgrind}"
. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
log() { printf 'sanitize: %s\n' "$*" >&2; }
. "$root/scripts/packages.sh"

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(asan valgrind)
for pass in "${passes[@]}"; do
  case "$pass" in asan | valgrind) ;; *) log "unknown pass '$pass' (asan, valgrind)"; exit 2 ;; esac
done

# Prints the non-empty files named, each under a header (the first ten in
# full, the names of the rest); false when there was one.
show_reports() {
  local shown=0 file
  for file in "$@"; do
    [ -s "$file" ] || continue
    shown=$((shown + 1))
    if [ "$shown" -le 10 ]; then
      log "---- $file"
      cat "$file" >&2
    else
      log "---- $file (not shown)"
    fi
  done
  [ "$shown" -eq 0 ]
}

asan_pass() {
  local started=$SECONDS status=0
  local cxx="${KELVO_ASAN_CXX:-}" configure=()
  if [ -z "$cxx" ] && [ "$(uname -s)" = "Linux" ]; then cxx=g++; fi
  [ -n "$cxx" ] && configure+=(-DCMAKE_CXX_COMPILER="$cxx")
  # With GCC's shared runtimes a UBSan report ignores log_path and goes to
  # stderr; linked statically, both runtimes write to the report files.
  if [ -n "$cxx" ] && ! "$cxx" --version 2>/dev/null | head -n 1 | grep -qi clang; then
    configure+=("-DCMAKE_EXE_LINKER_FLAGS=-static-libasan -static-libubsan")
  fi
  log "asan: building into $asan_build"
  cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVO_SANITIZE=address,undefined ${configure[@]+"${configure[@]}"} >&2 || return 1
  cmake --build "$asan_build" -j "$jobs" >&2 || return 1

  # The harness hands these options on to every process it starts, so the
  # server and the stand-in report into the same directory as the tests.
  local reports="$asan_build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local leaks=1
  [ "$(uname -s)" = "Darwin" ] && leaks=0  # LeakSanitizer does not run there
  local asan="detect_leaks=$leaks:halt_on_error=1:print_stacktrace=1:detect_stack_use_after_return=1"
  asan+=":check_initialization_order=1:strict_init_order=1:log_path=$reports/asan:log_exe_name=1"
  local ubsan="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan:log_exe_name=1"

  log "asan: running the whole suite"
  ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" || status=1

  shopt -s nullglob
  local files=("$reports"/*)
  shopt -u nullglob
  if ! show_reports ${files[@]+"${files[@]}"}; then
    log "asan: sanitizer reports above (in $reports)"
    status=1
  fi
  log "asan: $((SECONDS - started)) s"
  return "$status"
}

need_valgrind() {
  command -v valgrind >/dev/null 2>&1 && return 0
  can_install_debian_packages || return 1
  install_debian_packages valgrind libc6-dbg || return 1
  command -v valgrind >/dev/null 2>&1
}

valgrind_pass() {
  local started=$SECONDS status=0
  if ! need_valgrind; then
    [ "$(uname -s)" = "Darwin" ] && { log "valgrind: not available on macOS, pass skipped"; return 0; }
    log "valgrind: not installed and no apt-get to install it"
    return 1
  fi
  log "valgrind: building into $valgrind_build"
  cmake -S "$root" -B "$valgrind_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE= \
    -DKELVO_TEST_TIMEOUT=600 >&2 || return 1
  cmake --build "$valgrind_build" -j "$jobs" >&2 || return 1

  local logs="$valgrind_build/valgrind-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  # The suites that start kelvo-mcp or kelvo-standin carry the label "processes".
  log "valgrind: running the suites that start the programs, with kelvo-mcp under memcheck"
  KELVO_VALGRIND="$logs" ctest --test-dir "$valgrind_build" --output-on-failure -j "$jobs" -L '^processes$' || status=1

  shopt -s nullglob
  local files=("$logs"/*.log)
  shopt -u nullglob
  if [ ${#files[@]} -eq 0 ]; then
    log "valgrind: no server ran under memcheck (no log in $logs)"
    return 1
  fi
  # A run that memcheck saw to its end closes with an ERROR SUMMARY line; one
  # without it was killed (SIGKILL leaves memcheck no time to look for leaks).
  local bad=() unfinished=0 file
  for file in "${files[@]}"; do
    if grep -qE 'ERROR SUMMARY: [1-9]|(definitely|indirectly) lost: [1-9]' "$file"; then
      bad+=("$file")
    elif ! grep -q 'ERROR SUMMARY:' "$file"; then
      unfinished=$((unfinished + 1))
    fi
  done
  log "valgrind: ${#files[@]} server runs, ${#bad[@]} with errors or leaks, $unfinished ended before the leak check"
  if [ ${#bad[@]} -gt 0 ]; then
    show_reports "${bad[@]}" || true
    log "valgrind: memcheck reports above"
    status=1
  fi
  log "valgrind: $((SECONDS - started)) s"
  return "$status"
}

# Each pass runs even when the one before failed; `||` turns off -e inside it,
# so every step that must stop a pass says so.
failed=()
for pass in "${passes[@]}"; do
  "${pass}_pass" || failed+=("$pass")
done
if [ ${#failed[@]} -gt 0 ]; then
  log "failed: ${failed[*]}"
  exit 1
fi
log "no sanitizer or memcheck report"
