#!/usr/bin/env bash
# The version of kelvo-mcp. It is written in one place only, project(kelvo_mcp
# VERSION X.Y.Z ...) in CMakeLists.txt; every script and the workflow ask this
# script for it.
#
#   scripts/version.sh               prints the version
#   scripts/version.sh notes [FILE]  prints the release notes: the newest
#                                    release's section of CHANGELOG.md (or of
#                                    FILE), without its heading
#
# `notes` fails, saying why, when the newest section (an [Unreleased] one is
# passed over) does not name the version of CMakeLists.txt or says nothing.
# Runs on bash 3.2 with BSD or GNU sed and awk.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'version: %s\n' "$*" >&2; }
version="$(sed -n 's/^project(kelvo_mcp VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { log "no project(kelvo_mcp VERSION ...) in $root/CMakeLists.txt"; exit 1; }

if [ $# -eq 0 ]; then
  printf '%s\n' "$version"
  exit 0
fi
if [ "$1" != notes ] || [ $# -gt 2 ]; then
  log "usage: scripts/version.sh [notes [FILE]]"
  exit 2
fi
changelog="${2:-$root/CHANGELOG.md}"
[ -f "$changelog" ] || { log "no changelog at $changelog"; exit 1; }
# A section runs from its "## [VERSION] - DATE" heading to the next heading of
# that level, or to the link definitions ("[1.0.0]: https://...") at the end.
awk -v want="$version" -v file="$changelog" '
  function fail(why) { printf "version: %s: %s\n", file, why > "/dev/stderr"; failed = 1; exit 1 }
  /^## / {
    if (found) exit
    if ($0 ~ /^## \[[Uu]nreleased\]/) next
    found = 1
    named = $0
    sub(/^## \[?/, "", named)
    sub(/[] ].*$/, "", named)
    if (named != want) fail("the newest section is \"" $0 "\", not version " want " of CMakeLists.txt")
    next
  }
  found && /^\[[^]]*\]: / { exit }
  found { lines[++count] = $0 }
  END {
    if (failed) exit 1
    if (!found) fail("no section names a version")
    first = 1
    while (first <= count && lines[first] ~ /^[ \t]*$/) first++
    last = count
    while (last >= first && lines[last] ~ /^[ \t]*$/) last--
    if (first > last) fail("the section of version " want " says nothing")
    for (i = first; i <= last; i++) print lines[i]
  }' "$changelog"
