# shellcheck shell=bash
# Shell helpers for the scripts that start the stand-in app (scripts/run.sh,
# scripts/session-check.sh), sourced by them. Written for bash 3.2.

# Waits up to 10 s for the stand-in with PID $1 to say, in the file $2 that
# holds its stderr, that it listens. False when it stopped first or did not
# come up in time.
standin_listening() {
  local _
  for _ in $(seq 100); do
    grep -q 'listening on' "$2" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Stops the stand-in with PID $1 and waits until it has exited.
standin_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
