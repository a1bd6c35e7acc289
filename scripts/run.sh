#!/usr/bin/env bash
# Installs what is missing, builds, and starts kelvo-mcp on stdio: the command
# to give an MCP client. The server talks to the Kelvo app. When no app socket
# is there (KELVO_MCP_SOCKET unset and nothing at the app's path), it starts
# the stand-in app on a private temporary socket first, points the server at
# it, and stops it when the server exits.
#
# Standard output belongs to the server's JSON-RPC alone: the build and this
# script write only to standard error, and standard input is left to the server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_BUILD_DIR:-$root/build}"

# Only the two programs: a first start need not wait for the test suites.
KELVO_BUILD_TARGETS="${KELVO_BUILD_TARGETS:-kelvo-mcp kelvo-standin}" "$root/scripts/setup.sh" </dev/null >&2

# The app's socket path, as kelvo-mcp computes it: the home directory from the
# user database (not $HOME), the container of the bundle, Data/tmp.
user_home() {
  local entry name home
  if entry="$(getent passwd "$(id -u)" 2>/dev/null)" && [ -n "$entry" ]; then
    cut -d: -f6 <<<"$entry" | tr -d '\n'
    return
  fi
  name="$(id -un)"
  if [[ "$name" =~ ^[A-Za-z0-9._-]+$ ]]; then
    eval "home=~$name"  # ~name asks the user database (getpwnam), on macOS too
    [ "$home" != "~$name" ] && { printf '%s' "$home"; return; }
  fi
  printf '%s' "$HOME"
}

if [ -z "${KELVO_MCP_SOCKET:-}" ]; then
  app_socket="$(user_home)/Library/Containers/${KELVO_MCP_BUNDLE_ID:-com.kelvo.Kelvo}/Data/tmp/kelvo-mcp.sock"
  if [ ! -S "$app_socket" ]; then
    dir="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-mcp.XXXXXX")"
    socket="$dir/app.sock"
    # The server takes this shell's PID by exec. A watcher, kept off the
    # client's pipes, runs the stand-in and, once the server is gone, stops it
    # by its PID and removes the folder.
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
    printf 'kelvo-mcp: no Kelvo app at %s; using the stand-in app on %s until the server exits\n' "$app_socket" "$socket" >&2
    export KELVO_MCP_SOCKET="$socket"
  fi
fi

exec "$build/kelvo-mcp"
