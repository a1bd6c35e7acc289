#!/bin/sh
# The link of a program that allocates with mimalloc in malloc's place
# (kelvo_link_allocator in cmake/Libraries.cmake), as its linker launcher:
#
#   allocator-link.sh OBJECT LINK-COMMAND...
#
# Runs the link command, keeps the link map that it prints (-Wl,--print-map,
# in the format of lld, Zig's linker) beside the program as PROGRAM.map, and
# then fails the link, removing the program, unless every allocation function
# in the program comes from the object file named OBJECT (mimalloc.cpp.o):
# malloc, calloc, realloc, free, aligned_alloc, posix_memalign, memalign,
# valloc, pvalloc, malloc_usable_size, reallocarray, and every operator new
# and delete. One of the C library's left beside mimalloc's frees what the
# other allocated: libc++abi takes each exception from aligned_alloc and gives
# it back with free. musl's own allocator may stay behind its internal names
# (__libc_malloc, __libc_free), for what musl allocates and frees itself (the
# locales of newlocale and freelocale, atexit's handlers, the time zone); no
# pointer of it reaches free.
set -eu
[ $# -ge 2 ] || { echo "usage: allocator-link.sh OBJECT LINK-COMMAND..." >&2; exit 2; }
object="$1"
shift
program=""
previous=""
for arg do
  [ "$previous" != -o ] || program="$arg"
  previous="$arg"
done
[ -n "$program" ] || { echo "allocator-link.sh: no -o PROGRAM in the link command" >&2; exit 2; }
"$@" >"$program.map"

# lld's map: VMA, LMA, size and alignment, then an output section (no
# indent), an input section "FILE:(SECTION)" (8 spaces) or a symbol of the
# input section above it (16 spaces). Names are demangled.
if ! awk -v program="$program" -v object="$object" '
  function allocation(name) {
    return name ~ /^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|malloc_usable_size|reallocarray)$/ ||
      name ~ /^operator (new|delete)(\[\])?\(/ || name ~ /^_Z(nw|na|dl|da)/
  }
  match($0, /^ *[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9]+ /) {
    rest = substr($0, RLENGTH + 1)
    if (rest ~ /^                [^ ]/) {
      name = substr(rest, 17)
      if (!allocation(name)) next
      count++
      found[name] = 1
      if (name ~ /^(operator new|_Znw)/) news++
      if (from !~ ("(^|/)" object "$")) wrong = wrong "\n  " name " (from " from ")"
    } else if (rest ~ /^        [^ ]/) {
      from = substr(rest, 9)
      sub(/:\(.*\)$/, "", from)
    } else {
      from = ""
    }
  }
  END {
    if (!("malloc" in found) || !("free" in found) || !news) {
      printf "allocator-link.sh: %s.map names no malloc, free or operator new: not a link map of lld (-Wl,--print-map)\n", program
      exit 1
    }
    if (wrong != "") {
      printf "allocator-link.sh: %s: these allocation functions are not from %s, the allocator:%s\n", program, object, wrong
      exit 1
    }
    printf "allocator-link.sh: %s: its %d allocation functions are all from %s\n", program, count, object
  }' "$program.map" >&2; then
  rm -f "$program"
  exit 1
fi
