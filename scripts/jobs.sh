# shellcheck shell=bash
# The number of jobs that builds and test runs use, for the scripts that
# source this file: CMAKE_BUILD_PARALLEL_LEVEL when it is set (CMake's own
# setting for builds), else the processors this process may run on (nproc
# counts only those of its CPU affinity, as `taskset -c 0,1` sets it), else
# every online one (getconf, on macOS), else 2. Written for bash 3.2.
build_jobs() {
  if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
    printf '%s\n' "$CMAKE_BUILD_PARALLEL_LEVEL"
  else
    nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2
  fi
}
