#!/usr/bin/env bash
# Runs the two programs of a release through a session, as a user's client
# would: the server against its own stand-in app on a private socket.
#
#   scripts/session-check.sh DIR
#   KELVO_SESSION_RUNNER="arch -x86_64" scripts/session-check.sh DIR
#
# DIR holds bin/kelvo-mcp and bin/kelvo-standin (an unpacked release tarball)
# or the two programs themselves (a build folder). KELVO_SESSION_RUNNER runs
# both under a command: `arch -x86_64` for the Intel slice on Apple silicon,
# `qemu-aarch64` for the Linux aarch64 programs on an x86_64 machine.
#
# The session: initialize; tools/list with the ten tools; a todo created,
# listed and completed; a card shown, decided on in the stand-in and its
# decision collected once; and with the stand-in stopped, the message that
# asks to start the app (the connection error of this platform). The server
# writes nothing to stderr and exits with status 0 at the end of its input.
# On macOS it first checks, with Apple's own tools, what macOS checks before
# it runs a program: the arm64 slice's code signature (codesign), and shows
# the slices, the dylibs and the minimum macOS version. Exits non-zero, saying
# what differed, when a step fails.
set -euo pipefail
log() { printf 'session-check: %s\n' "$*" >&2; }
# shellcheck source=scripts/standin.sh
. "$(dirname "${BASH_SOURCE[0]}")/standin.sh"
[ $# -eq 1 ] || { log "usage: scripts/session-check.sh DIR"; exit 2; }
bin="$1/bin"
[ -x "$bin/kelvo-mcp" ] || bin="$1"
server="$bin/kelvo-mcp"
standin="$bin/kelvo-standin"
[ -x "$server" ] && [ -x "$standin" ] || { log "no kelvo-mcp and kelvo-standin in $1 or $1/bin"; exit 2; }
runner="${KELVO_SESSION_RUNNER:-}"
export LC_ALL=C  # the Korean texts are matched as bytes

if [ "$(uname -s)" = Darwin ] && [ -z "$runner" ]; then
  for program in "$server" "$standin"; do
    log "$(lipo -archs "$program"): $program"
    otool -L "$program" | sed 's/^/  /' >&2
    case " $(lipo -archs "$program") " in
      *" arm64 "*)
        vtool -arch arm64 -show-build "$program" | sed -n 's/^ *minos/  arm64 minimum macOS/p' >&2
        codesign --verify --strict --verbose=2 --arch arm64 "$program" 2>&1 | sed 's/^/  /' >&2 ||
          { log "FAILED: the arm64 slice of $program has no valid signature"; exit 1; }
        ;;
    esac
  done
fi

# A short folder: a socket path on macOS may be 104 bytes long at most.
dir="$(mktemp -d /tmp/kelvo-session.XXXXXX)"
socket="$dir/app.sock"
standin_pid=""
stop_standin() {
  [ -n "$standin_pid" ] || return 0
  standin_stop "$standin_pid"
  standin_pid=""
}
trap 'stop_standin; rm -rf "$dir"' EXIT

start_standin() {
  # exec: the PID is the stand-in's own (or the runner's, which passes the signal on).
  # shellcheck disable=SC2086 # the runner is a command with its arguments
  (exec $runner "$standin" --socket "$socket" </dev/null >/dev/null 2>"$dir/standin.log") &
  standin_pid=$!
  standin_listening "$standin_pid" "$dir/standin.log" && return 0
  log "FAILED: the stand-in did not start: $(cat "$dir/standin.log")"
  exit 1
}

# One session: the lines of file $1.in to the server, its answers to $1.out.
session() {
  local status=0
  # shellcheck disable=SC2086
  KELVO_MCP_SOCKET="$socket" $runner "$server" <"$1.in" >"$1.out" 2>"$1.err" || status=$?
  [ "$status" -eq 0 ] || { log "FAILED: the server exited with status $status in session $1"; exit 1; }
  [ ! -s "$1.err" ] || { log "FAILED: the server wrote to stderr: $(cat "$1.err")"; exit 1; }
}
# The answer line of request ID in session file $1.out.
answer() { grep "^{\"jsonrpc\":\"2.0\",\"id\":$2," "$1.out" || true; }
# Fails unless the answer to request ID holds TEXT.
expect() {
  answer "$1" "$2" | grep -qF -- "$3" || { log "FAILED: answer $2 of session $1 lacks $3: $(answer "$1" "$2")"; exit 1; }
}
call() { printf '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":{"name":"%s","arguments":%s}}\n' "$@"; }
initialize='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"session-check","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}'

start_standin
one="$dir/one"
{
  echo "$initialize"
  echo '{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
  call 3 kelvo_create_todo '{"title":"세션 확인","project":"릴리스","priority":"high"}'
  call 4 kelvo_list_todos '{}'
  call 5 kelvo_surface '{"message":"릴리스를 올릴까요?","routes":[{"key":"go","title":"올리기"}]}'
} >"$one.in"
session "$one"
expect "$one" 1 '"serverInfo":{"name":"kelvo"'
tools="$(answer "$one" 2 | grep -o '"name":"kelvo_[a-z_]*"' | sort -u | grep -c .)" || true
[ "$tools" = 10 ] || { log "FAILED: tools/list named $tools tools, not 10"; exit 1; }
expect "$one" 3 '✓ 할 일 추가: \"세션 확인\"'
expect "$one" 4 '미완료 1개'
expect "$one" 4 '📁 릴리스 · 1개'
expect "$one" 4 '] 세션 확인'
surface="$(answer "$one" 5 | sed -n 's/.*카드 표시됨 (surfaceId: \([^)]*\)).*/\1/p')"
[ -n "$surface" ] || { log "FAILED: no surfaceId in $(answer "$one" 5)"; exit 1; }

# shellcheck disable=SC2086
$runner "$standin" decide --socket "$socket" "$surface" approve --route go --note 확인 >/dev/null

two="$dir/two"
{
  echo "$initialize"
  call 2 kelvo_surface_responses '{}'
  call 3 kelvo_surface_responses '{}'
  call 4 kelvo_complete_todo '{"title":"세션"}'
  call 5 kelvo_list_todos '{}'
} >"$two.in"
session "$two"
expect "$two" 2 "\\\"surfaceId\\\":\\\"$surface\\\""
expect "$two" 2 '\"decision\":\"approve\"'
expect "$two" 3 '대기 중 응답 없음'
expect "$two" 4 '✓ 완료: \"세션 확인\"'
expect "$two" 5 '미완료 할 일 없음'

stop_standin
three="$dir/three"
{
  echo "$initialize"
  call 2 kelvo_list_todos '{}'
} >"$three.in"
session "$three"
expect "$three" 2 '⚠️ Kelvo가 실행 중이지 않습니다. 앱을 먼저 실행해주세요.'
log "kelvo-mcp and kelvo-standin in $bin${runner:+ (under $runner)}: a whole session passed"
