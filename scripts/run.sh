#!/usr/bin/env bash
# Installs what is missing, builds, and starts kelvo-mcp on stdio: the way to
# try the whole path from a clone. (To register the server with a client, use
# the binary that scripts/install.sh installs: it starts at once.)
#
# The server talks to the Kelvo app. Only where no Kelvo app can be, because
# the app's container folder does not exist (as on Linux, or on a Mac without
# Kelvo), does this script start the stand-in app on a private temporary
# socket first, point the server at it, start it again should it stop while
# the server runs, and stop it when the server exits. The stand-in keeps
# everything in memory and forgets it at exit. Where the container exists, the
# server runs against the app's own socket, also while the app is not running:
# every tool call then says to start the app. Either way one line on stderr
# names the socket and why it is that one.
#
#   KELVO_MCP_STANDIN=1  always use the stand-in app
#   KELVO_MCP_STANDIN=0  never use it
#   KELVO_MCP_SOCKET     the app's socket, used as it is (no stand-in unless
#                        KELVO_MCP_STANDIN=1)
#
# Standard output belongs to the server's JSON-RPC alone: the build and this
# script write only to standard error, and standard input is left to the server.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"
# shellcheck source=scripts/standin.sh
. "$root/scripts/standin.sh"

case "${KELVO_MCP_STANDIN:-}" in
  "" | 0 | 1) ;;
  *)
    printf 'kelvo-mcp: KELVO_MCP_STANDIN is 1 (always the stand-in), 0 (never) or unset, not %s\n' "$KELVO_MCP_STANDIN" >&2
    exit 2 ;;
esac

# Only the two programs: a first start need not wait for the test suites.
KELVO_BUILD_TARGETS="${KELVO_BUILD_TARGETS:-kelvo-mcp kelvo-standin}" "$root/scripts/setup.sh" </dev/null >&2

# Where the server looks for the app, as the programs compute it.
paths="$("$build/kelvo-standin" paths)"
path_of() { printf '%s\n' "$paths" | sed -n "s/^$1 //p"; }
say() { printf 'kelvo-mcp: %s\n' "$*" >&2; }

# The server on the app's own socket, after one line that names it and why.
serve_app() {
  say "$1; using the app's socket $(path_of socket). While no app listens there, every call says to start Kelvo."
  exec "$build/kelvo-mcp"
}
case "${KELVO_MCP_STANDIN:-}" in
  1) reason="KELVO_MCP_STANDIN=1" ;;
  0) serve_app "KELVO_MCP_STANDIN=0" ;;
  *)
    [ -z "${KELVO_MCP_SOCKET:-}" ] || serve_app "KELVO_MCP_SOCKET is set"
    case "$(path_of container-state)" in
      present) serve_app "Kelvo's container folder $(path_of container) exists (KELVO_MCP_STANDIN=1 starts the stand-in app instead)" ;;
      unknown) serve_app "Kelvo's container folder $(path_of container) cannot be looked at, so Kelvo may be there" ;;
    esac
    reason="no Kelvo app here ($(path_of container) does not exist)" ;;
esac

dir="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-mcp.XXXXXX")"
socket="$dir/app.sock"
log="$dir/standin.log"

# Starts the stand-in and waits up to 10 s for it to listen; sets standin to
# its PID and started to the time. False, with the stand-in stopped, when it
# did not come up.
start_standin() {
  "$build/kelvo-standin" --socket "$socket" </dev/null >/dev/null 2>"$log" &
  standin=$!
  started=$SECONDS
  standin_listening "$standin" "$log" && return 0
  stop_standin
  return 1
}
stop_standin() { standin_stop "$standin"; }
# What the stand-in said on stderr, but that it listens, on one line.
standin_said() { { grep -v 'listening on' "$log" 2>/dev/null || true; } | tr '\n' ' ' | sed 's/ *$//'; }
# The stand-in again after it stopped: three tries, half a second apart.
restart_standin() {
  local tries=0
  while [ "$tries" -lt 3 ]; do
    tries=$((tries + 1))
    start_standin && return 0
    sleep 0.5
  done
  return 1
}

# The server takes this shell's PID by exec. A watcher runs the stand-in (so
# that it can wait for it) and looks at both every half second. When the
# stand-in stops while the server runs, as after a crash, it starts it again
# on the same socket: the server reads the new token on its next call, and only
# what the stand-in held is lost. When that fails, or the stand-in keeps
# stopping right after its start, it says so and stops the server, so that the
# client sees the session end rather than calls that ask for an app that
# cannot be started. Once the server is gone it stops the stand-in by its PID
# and removes the folder. It is kept off the client's stdin and stdout; it
# writes to the client's stderr (which therefore ends up to half a second after
# the server).
server=$$
(
  standin=""
  cleanup() {
    [ -z "$standin" ] || stop_standin
    rm -rf "$dir"
    exit 0
  }
  trap cleanup HUP INT TERM
  if ! start_standin; then
    say "the stand-in app did not start: $(standin_said)"
    cleanup
  fi
  : >"$dir/ready"
  quick=0  # stops in a row, each within 10 s of the start
  while kill -0 "$server" 2>/dev/null; do
    if ! kill -0 "$standin" 2>/dev/null && kill -0 "$server" 2>/dev/null; then
      status=0
      wait "$standin" 2>/dev/null || status=$?
      if [ "$status" -gt 128 ]; then how="signal $((status - 128))"; else how="exit status $status"; fi
      said="$(standin_said)"
      how="$how${said:+: $said}"
      if [ $((SECONDS - started)) -lt 10 ]; then quick=$((quick + 1)); else quick=0; fi
      if [ "$quick" -lt 3 ] && restart_standin; then
        say "the stand-in app stopped ($how); started it again on $socket. What it held is gone."
      else
        if [ "$quick" -ge 3 ]; then
          why="it stopped $quick times in a row within 10 s of its start"
        else
          why="$(standin_said)"
          why="${why:-it did not say why}"
        fi
        say "the stand-in app stopped ($how) and could not be started again ($why); stopping the server, which ends this session."
        kill "$server" 2>/dev/null || true
        cleanup
      fi
    fi
    sleep 0.5
  done
  cleanup
) </dev/null >/dev/null &
watcher=$!
# The watcher gives the stand-in 10 s to listen, and says why when it does not.
while [ ! -e "$dir/ready" ]; do
  kill -0 "$watcher" 2>/dev/null || exit 1
  sleep 0.1
done
say "$reason; using the stand-in app on $socket until the server exits. It keeps everything in memory and forgets it at exit."
export KELVO_MCP_SOCKET="$socket"
exec "$build/kelvo-mcp"
