# shellcheck shell=bash
# The lock of a build folder, sourced by scripts/setup.sh after
# scripts/packages.sh (whose packages_log it speaks through), and by the tests,
# which run it as the script does. Written for bash 3.2 and BSD userland.
#
# One set-up at a time in a build folder: two run.sh started together would
# otherwise build the same files at once and link half-written archives. The
# lock is a folder made with mkdir, which is atomic everywhere (macOS has no
# flock), holding its owner's PID; the owner removes it on every way out (the
# caller's EXIT trap removes $lock while $held is set), and a waiter takes over
# a lock whose owner is gone.
lock="" held=""

# Takes the lock folder $1, waiting while a live process holds it; sets lock
# and held. False, saying why, when the folder cannot be made for another
# reason than a lock that is there (the build folder belongs to someone else,
# say after a build with sudo, or lies on a read-only disk): waiting would
# never end.
take_lock() {
  local owner polls=0 told="" why
  lock="$1"
  until why="$(mkdir "$lock" 2>&1)"; do
    if [ ! -d "$lock" ]; then
      # No lock is there, unless its owner removed it just now: once more.
      why="$(mkdir "$lock" 2>&1)" && break
      if [ ! -d "$lock" ]; then
        packages_log "cannot lock the build folder $(dirname "$lock"): ${why:-mkdir $lock failed}. Make it writable for this user, or remove it."
        return 1
      fi
    fi
    owner="$(cat "$lock/pid" 2>/dev/null || true)"
    if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then
      polls=0
      [ -n "$told" ] || packages_log "waiting for process $owner, which is building in $(dirname "$lock")"
      told=1
    elif [ -n "$owner" ] || [ "$polls" -ge 50 ]; then
      # A dead owner, or none for 5 s: its owner died before it wrote its PID.
      break_lock "$owner"
      polls=0
    else
      polls=$((polls + 1))  # the owner is about to write its PID, or has just left
    fi
    sleep 0.1
  done
  # shellcheck disable=SC2034 # the caller's EXIT trap reads it
  held=1
  printf '%s\n' "$$" >"$lock/pid"
}

# Removes the lock of an owner that is gone. Waiters that all saw it stale do
# this one at a time, under a second lock folder, and only while the lock still
# names that owner: else one could remove the lock another has just taken. That
# folder is held for a moment only; one that stays for 10 s lost its holder.
breaking=0
break_lock() {
  if mkdir "$lock.break" 2>/dev/null; then
    breaking=0
    [ "$(cat "$lock/pid" 2>/dev/null || true)" != "$1" ] || rm -rf "$lock"
    rmdir "$lock.break"
  elif [ "$breaking" -ge 100 ]; then
    rmdir "$lock.break" 2>/dev/null || true
    breaking=0
  else
    breaking=$((breaking + 1))
  fi
}
