#!/usr/bin/env bash
# Checks that C and C++ files are formatted as .clang-format says, with the
# pinned clang-format of tools/clang-format/ (a WebAssembly build that runs on
# Node.js, installed with npm ci): one formatter, so every platform formats
# alike. Run by the test command; exits 1, with what would change in each file
# that is not formatted, when one is not.
#
#   scripts/format-check.sh [FILE...]         the files named, else every C and
#                                             C++ file git tracks here
#   scripts/format-check.sh --fix [FILE...]   formats them in place
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'format-check: %s\n' "$*" >&2; }
usage="usage: scripts/format-check.sh [--fix] [FILE...]"
fix=""
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
case "${1:-}" in
  -h | --help) log "$usage"; exit 0 ;;
  -*) log "unknown option $1 ($usage)"; exit 2 ;;
esac

. "$root/scripts/packages.sh"
install_npm_packages "$root/tools/clang-format" "the pinned clang-format" || exit 1
clang_format="$root/tools/clang-format/node_modules/.bin/clang-format"
style="--style=file:$root/.clang-format"

# The files, one a line, for clang-format's --files: those named (as the
# caller names them), else every tracked one, relative to the checkout.
list="$(mktemp "${TMPDIR:-/tmp}/kelvo-format.XXXXXX")"
trap 'rm -f "$list"' EXIT
if [ $# -gt 0 ]; then
  for file in "$@"; do
    [ -f "$file" ] || { log "no file $file"; exit 2; }
    printf '%s\n' "$file" >>"$list"
  done
else
  cd "$root"
  git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' >"$list"
fi
count="$(wc -l <"$list" | tr -d ' ')"
[ "$count" -gt 0 ] || { log "no C or C++ file to check"; exit 2; }

if [ -n "$fix" ]; then
  "$clang_format" "$style" -i --files="$list"
  log "$count file(s) now formatted as .clang-format says"
  exit 0
fi

report="$("$clang_format" "$style" --dry-run --Werror --color=false --files="$list" 2>&1)" && {
  log "$count file(s) formatted as .clang-format says"
  exit 0
}
unformatted="$(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' | uniq)"
if [ -z "$unformatted" ]; then
  printf '%s\n' "$report" >&2
  log "clang-format failed"
  exit 1
fi
# What formatting would change, file by file (the first 40 lines of each).
printf '%s\n' "$unformatted" | while IFS= read -r file; do
  "$clang_format" "$style" "$file" | diff -u -L "$file" -L "$file (formatted)" "$file" - | sed -n '1,40p' >&2 || true
done
log "NOT FORMATTED: $(printf '%s\n' "$unformatted" | wc -l | tr -d ' ') of $count file(s):" $unformatted
log "scripts/format-check.sh --fix formats them (or name the files after --fix)"
exit 1
