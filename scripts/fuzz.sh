#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan into
# build-fuzz/ (or $KELVO_FUZZ_BUILD_DIR), then runs each target for the given
# number of seconds (default 30), one after the other, or all at once with
# KELVO_FUZZ_PARALLEL=1. The committed seeds in fuzz/corpus/<target>/ are read,
# never written; what the fuzzer adds goes to build-fuzz/corpus/<target>/, and
# a crash leaves its reproducer in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# The targets are those of fuzz/CMakeLists.txt unless some are named. clang++
# is the compiler (installed when missing), or KELVO_FUZZ_CXX names another
# clang++ with its libFuzzer runtime.
#
# Exit status 0 when no target found anything.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-30}"
shift || true
targets=("$@")

. "$root/scripts/packages.sh"
# clang with its libFuzzer runtime, which Debian ships apart from clang: in the
# package of clang's own major version (libclang-rt-19-dev for clang 19), or
# in the unversioned one.
debian=""
if [ -z "${KELVO_FUZZ_CXX:-}" ] && can_install_debian_packages; then
  debian=1
  install_debian_packages clang
fi
cxx="${KELVO_FUZZ_CXX:-$(command -v clang++ || true)}"
[ -n "$cxx" ] || { echo "fuzz: clang++ is needed (libFuzzer)" >&2; exit 1; }
if [ -n "$debian" ]; then
  major="$("$cxx" -dumpversion | cut -d. -f1)"
  runtime="$(debian_candidates "libclang-rt-$major-dev" libclang-rt-dev | head -n 1)"
  if [ -n "$runtime" ]; then
    install_debian_packages "$runtime"
  else
    echo "fuzz: the package archive offers no libclang-rt-$major-dev for clang $major; the fuzz targets may not link" >&2
  fi
fi
. "$root/scripts/jobs.sh"
jobs="$(build_jobs)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DBUILD_TESTING=OFF -DKELVO_BUILD_FUZZERS=ON -DKELVO_SANITIZE=address,undefined >&2
# Every target of fuzz/CMakeLists.txt, which lists them for this script.
if [ ${#targets[@]} -eq 0 ]; then
  while IFS= read -r target; do
    [ -z "$target" ] || targets+=("$target")
  done <"$build/fuzz/targets.txt"
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: $build/fuzz/targets.txt names no target" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >&2

# Leaks are looked for at the end of each run; a report is a failure.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run() {
  local target="$1" corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
              -artifact_prefix="$artifacts")
  [ -f "$root/fuzz/${target#fuzz_}.dict" ] && args+=(-dict="$root/fuzz/${target#fuzz_}.dict")
  "$build/fuzz/$target" "${args[@]}" "$corpus" "$root/fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1
}

failed=()
if [ "${KELVO_FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run "$t" & pids+=($!); done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${targets[$i]}"); done
else
  for t in "${targets[@]}"; do run "$t" || failed+=("$t"); done
fi

for t in "${targets[@]}"; do
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' || echo '?')"
  printf 'fuzz: %-14s %10s runs in %ss\n' "$t" "$execs" "$seconds" >&2
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "fuzz: $t found a fault; log: $build/$t.log; reproducer in $build/artifacts/$t/" >&2
    grep -m1 -E 'ERROR|SUMMARY|deadly signal' "$build/$t.log" >&2 || true
  done
  exit 1
fi
