#!/usr/bin/env bash
# Installs what is missing, builds, and starts kelvo-mcp on stdio: the way to
# try the whole path from a clone. (To register the server with a client, use
# the binary that scripts/install.sh installs: it starts at once.)
#
# The server talks to the Kelvo app. Only where no Kelvo app can be, because
# the app's container folder does not exist (as on Linux, or on a Mac without
# Kelvo), does this script start the stand-in app on a private temporary
# socket first, point the server at it, and stop it when the server exits.
# The stand-in keeps everything in memory and forgets it at exit. Where the
# container exists, the server runs against the app's own socket, also while
# the app is not running: every tool call then says to start the app.
#
#   KELVO_MCP_STANDIN=1  always use the stand-in app
#   KELVO_MCP_STANDIN=0  never use it
#   KELVO_MCP_SOCKET     the app's socket, used as it is (no stand-in unless
#                        KELVO_MCP_STANDIN=1)
#
# Standard output belongs to the server's JSON-RPC alone: the build and this
# script write only to standard error, and standard input is left to the server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"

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

case "${KELVO_MCP_STANDIN:-}" in
  1) reason="KELVO_MCP_STANDIN=1" ;;
  0) exec "$build/kelvo-mcp" ;;
  *)
    if [ -n "${KELVO_MCP_SOCKET:-}" ] || [ "$(path_of container-state)" != absent ]; then exec "$build/kelvo-mcp"; fi
    reason="no Kelvo app here ($(path_of container) does not exist)" ;;
esac

dir="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-mcp.XXXXXX")"
socket="$dir/app.sock"
# The server takes this shell's PID by exec. A watcher, kept off the client's
# pipes, runs the stand-in and, once the server is gone, stops it by its PID
# and removes the folder.
server=$$
(
  "$build/kelvo-standin" --socket "$socket" </dev/null >/dev/null 2>"$dir/standin.log" &
  standin=$!
  cleanup() {
    kill "$standin" 2>/dev/null || true
    wait "$standin" 2>/dev/null || true
    rm -rf "$dir"
    exit 0
  }
  trap cleanup HUP INT TERM
  while kill -0 "$server" 2>/dev/null && kill -0 "$standin" 2>/dev/null; do sleep 0.5; done
  cleanup
) </dev/null >/dev/null 2>&1 &
watcher=$!
for _ in $(seq 100); do  # up to 10 s
  grep -q 'listening on' "$dir/standin.log" 2>/dev/null && break
  kill -0 "$watcher" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'listening on' "$dir/standin.log" 2>/dev/null; then
  printf 'kelvo-mcp: the stand-in app did not start: %s\n' "$(tr '\n' ' ' <"$dir/standin.log" 2>/dev/null)" >&2
  kill "$watcher" 2>/dev/null || true
  exit 1
fi
printf 'kelvo-mcp: %s; using the stand-in app on %s until the server exits. It keeps everything in memory and forgets it at exit.\n' \
  "$reason" "$socket" >&2
export KELVO_MCP_SOCKET="$socket"
exec "$build/kelvo-mcp"
