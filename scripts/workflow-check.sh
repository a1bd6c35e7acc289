#!/usr/bin/env bash
# Validates every GitHub Actions workflow of .github/workflows/ against the
# workflow schema, offline, with the pinned @action-validator/cli (in
# tools/workflow-check/, installed with npm ci). Run by the test command; exits
# non-zero, with the validator's report, when a file does not validate.
set -euo pipefail
root="$(CDPATH='' cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
log() { printf 'workflow-check: %s\n' "$*" >&2; }
. "$root/scripts/packages.sh"
install_npm_packages "$root/tools/workflow-check" "the workflow validator" || exit 1
validator="$root/tools/workflow-check/node_modules/.bin/action-validator"
checked=0
failed=0
for file in "$root"/.github/workflows/*.yml "$root"/.github/workflows/*.yaml; do
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  "$validator" "$file" >&2 || { log "FAILED: ${file#"$root"/}"; failed=$((failed + 1)); }
done
[ "$checked" -gt 0 ] || { log "no workflow in .github/workflows/"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
log "$checked workflow file(s) valid"
