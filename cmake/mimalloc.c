/* mimalloc in the C library's malloc place (KELVO_MIMALLOC_SOURCE_DIR,
   cmake/Libraries.cmake), kept quiet: kelvo-mcp never writes to stderr, and
   mimalloc prints its options, warnings, errors and statistics there when
   MIMALLOC_VERBOSE, MIMALLOC_SHOW_ERRORS or MIMALLOC_SHOW_STATS in the
   environment ask for them. Those three are set off before mimalloc first
   runs, in the constructor that runs first (the lowest priority; mimalloc
   initialises itself in a constructor of the default one, or at the first
   allocation), so that it never reads them from the environment. Every
   message of mimalloc's is gated by one of them. */
#include "static.c"

__attribute__((constructor(0))) static void kelvo_quiet_allocator(void) {
  mi_option_set(mi_option_verbose, 0);
  mi_option_set(mi_option_show_errors, 0);
  mi_option_set(mi_option_show_stats, 0);
}

/* The entry points that mimalloc's override leaves out in a C build against
   musl, so that none of musl's stays in the link (cmake/allocator-link.sh
   checks the program's link map). A pointer from one allocator freed by the
   other corrupts the heap: libc++abi allocates every exception with
   aligned_alloc and frees it with free, so a musl aligned_alloc crashed the
   program at the first exception caught. mimalloc defines aligned_alloc only
   where glibc's headers declare it (__USE_ISOC11). The nothrow deletes it
   defines only when compiled as C++; libc++'s own forward to the plain delete,
   which is mimalloc's, but are defined here as well, so that the check can
   ask for every operator to be mimalloc's. The nothrow tag is a reference,
   so a pointer in the calling convention. */
#if !__USE_ISOC11
void* aligned_alloc(size_t alignment, size_t size) { return mi_aligned_alloc(alignment, size); }
#endif
void _ZdlPvRKSt9nothrow_t(void* p, const void* tag) { (void)tag; mi_free(p); }
void _ZdaPvRKSt9nothrow_t(void* p, const void* tag) { (void)tag; mi_free(p); }
void _ZdlPvSt11align_val_tRKSt9nothrow_t(void* p, size_t alignment, const void* tag) {
  (void)tag;
  mi_free_aligned(p, alignment);
}
void _ZdaPvSt11align_val_tRKSt9nothrow_t(void* p, size_t alignment, const void* tag) {
  (void)tag;
  mi_free_aligned(p, alignment);
}
