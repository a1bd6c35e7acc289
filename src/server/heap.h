// The heap after a request: what a large text took is given back to the
// system, so that a server waiting for its next request holds little more
// than it did idle.
#ifndef KELVO_SERVER_HEAP_H
#define KELVO_SERVER_HEAP_H

#include <cstddef>

namespace kelvo {

/// Every answer from the app is read, decoded and rendered in fresh memory, a
/// few hundred KiB to a few MiB for a long listing, and freed again. glibc
/// hands such blocks back to the kernel at once (by munmap, or by trimming
/// the heap top), so that every call would fault in new zeroed pages: more
/// system time than the decoding itself. Called once at start, this makes
/// blocks up to 32 MiB (glibc's largest threshold) come from the heap, which
/// keeps up to 64 MiB free at its top, enough for a listing of 100,000 todos;
/// larger blocks (a huge request line) are still mapped and returned at once.
void keepHeapPages();

/// After a request whose longest text (its line, or an answer of the app)
/// was `longestText` bytes: when that text was large, and the process holds
/// much memory now, gives the heap's free memory back to the system
/// (malloc_trim with glibc, mimalloc's collect in the programs that allocate
/// with it, the zone's pressure relief on macOS).
void settleHeap(std::size_t longestText);

}  // namespace kelvo

#endif
