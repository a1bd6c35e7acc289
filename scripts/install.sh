#!/usr/bin/env bash
# Installs kelvo-mcp and the stand-in app into PREFIX/bin: installs the missing
# build dependencies, builds Release into build-release/ (or
# $KELVO_INSTALL_BUILD_DIR) without the tests, and installs. Then prints the
# absolute path of kelvo-mcp and the ready client settings. PREFIX is a folder
# you own: the argument, else $KELVO_INSTALL_PREFIX, else ~/.local.
#
#   scripts/install.sh [PREFIX]
#   scripts/install.sh --prefix PREFIX     (or --prefix=PREFIX)
#   KELVO_INSTALL_PREFIX=PREFIX scripts/install.sh
#
# Progress goes to stderr; stdout carries only the settings at the end.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELVO_INSTALL_BUILD_DIR:-$root/build-release}"
log() { printf 'install: %s\n' "$*" >&2; }
usage() { log "usage: scripts/install.sh [PREFIX] | --prefix PREFIX | --prefix=PREFIX"; exit 2; }
. "$root/scripts/paths.sh"

prefix=""
case "$#:${1:-}" in
  0:) prefix="${KELVO_INSTALL_PREFIX:-${HOME:?}/.local}" ;;
  1:--help | 1:-h) sed -n '2,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
  2:--prefix) prefix="$2" ;;
  1:--prefix=*) prefix="${1#--prefix=}" ;;
  1:-*) usage ;;
  1:*) prefix="$1" ;;
  *) usage ;;
esac
[ -n "$prefix" ] || usage

# Fail before the build when the prefix is not the user's to write.
mkdir -p -- "$prefix/bin" 2>/dev/null && [ -w "$prefix/bin" ] ||
  { log "cannot write to $prefix/bin: give a folder you own, e.g. scripts/install.sh ~/.local"; exit 1; }
# The folder just made and checked, also when CDPATH names one of the same name elsewhere.
absolute_folder "$prefix" || exit 1
prefix="$folder_path"

KELVO_BUILD_DIR="$build" KELVO_BUILD_TYPE=Release KELVO_STATIC_RELEASE=ON KELVO_BUILD_TESTING=OFF \
  KELVO_BUILD_TARGETS="kelvo-mcp kelvo-standin" "$root/scripts/setup.sh" </dev/null >&2
cmake --install "$build" --prefix "$prefix" >&2

server="$prefix/bin/kelvo-mcp"
json_path="$(json_string_content "$server")"
shell_path="$(printf '%q' "$server")"
log "installed kelvo-mcp and kelvo-standin into $prefix/bin"
cat <<EOF
Register this command with your MCP client:

  $server

It talks to the Kelvo app only; while Kelvo is not running, every tool call
says so and asks you to start the app.

mcpServers settings:

{
  "mcpServers": {
    "kelvo": {
      "command": "$json_path"
    }
  }
}

Or in one line, for every folder you work in:

  claude mcp add -s user kelvo -- $shell_path
  codex mcp add kelvo -- $shell_path
  gemini mcp add -s user kelvo $shell_path
EOF
