/* mimalloc in the C library's malloc place (KELVO_MIMALLOC_SOURCE_DIR,
   cmake/Libraries.cmake), compiled as C++, and kept quiet.

   As C++, so that its operator new is C++'s: built as C, mimalloc defines the
   operators by their mangled names and, when memory runs out, calls abort()
   where operator new must throw std::bad_alloc, which the server catches to
   refuse a line it cannot hold. As C++ it also defines the sized and nothrow
   variants of new and delete.

   Quiet: kelvo-mcp never writes to stderr, and mimalloc prints its options,
   warnings, errors and statistics there when MIMALLOC_VERBOSE,
   MIMALLOC_SHOW_ERRORS or MIMALLOC_SHOW_STATS in the environment ask for
   them. Those three are set off before mimalloc first runs, in the
   constructor that runs first (the lowest priority; mimalloc initialises
   itself in a constructor of the default one, or at the first allocation),
   so that it never reads them from the environment. Every message of
   mimalloc's is gated by one of them. */
#include "static.c"

__attribute__((constructor(0))) static void kelvo_quiet_allocator(void) {
  mi_option_set(mi_option_verbose, 0);
  mi_option_set(mi_option_show_errors, 0);
  mi_option_set(mi_option_show_stats, 0);
  /* Memory of freed large blocks goes back to the system at once, not after
     mimalloc's delay (half a second in 2.0, a tenth later): decoding a large
     text grows its value stack by doubling, and the generations already
     freed would still be resident at the text's peak, on top of what the
     decoder's allowance counts (a listing answer of 2.5 MiB peaked at 86
     MiB, 67 MiB with this). The small pages' own shorter delay stays, since
     giving those back at once doubles the CPU of a long listing. */
#if MI_MALLOC_VERSION >= 210
  mi_option_set(mi_option_arena_purge_mult, 0);
#else
  mi_option_set(mi_option_segment_decommit_delay, 0);
#endif
}

/* mimalloc before 1.8.2 and 2.1.2 defines aligned_alloc only where glibc's
   headers declare it (__USE_ISOC11), so against musl, musl's would stay in
   the link beside mimalloc's free: libc++abi allocates every exception with
   aligned_alloc and frees it with free, and a pointer of one allocator freed
   by the other corrupts the heap. Later versions define it for every C
   library but glibc. cmake/allocator-link.sh checks from the link map that
   every allocation function in the program is mimalloc's. */
#if !__USE_ISOC11 && (MI_MALLOC_VERSION < 182 || (MI_MALLOC_VERSION >= 200 && MI_MALLOC_VERSION < 212))
extern "C" void* aligned_alloc(size_t alignment, size_t size) { return mi_aligned_alloc(alignment, size); }
#endif

/* The nothrow deletes, which mimalloc does not define: libc++abi's would
   stand in the link, forwarding to the plain delete. */
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }

/* The aligned operators, which mimalloc leaves out for a compiler that calls
   itself GCC 5 or older, as clang does (__GNUC__ is 4): libc++abi's would
   take their place. These are the definitions mimalloc gives elsewhere. */
#if defined(__cpp_aligned_new) && defined(__GNUC__) && __GNUC__ <= 5
void operator delete(void* p, std::align_val_t al) noexcept { mi_free_aligned(p, static_cast<size_t>(al)); }
void operator delete[](void* p, std::align_val_t al) noexcept { mi_free_aligned(p, static_cast<size_t>(al)); }
void operator delete(void* p, std::size_t n, std::align_val_t al) noexcept {
  mi_free_size_aligned(p, n, static_cast<size_t>(al));
}
void operator delete[](void* p, std::size_t n, std::align_val_t al) noexcept {
  mi_free_size_aligned(p, n, static_cast<size_t>(al));
}
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
  mi_free_aligned(p, static_cast<size_t>(al));
}
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept {
  mi_free_aligned(p, static_cast<size_t>(al));
}
void* operator new(std::size_t n, std::align_val_t al) noexcept(false) {
  return mi_new_aligned(n, static_cast<size_t>(al));
}
void* operator new[](std::size_t n, std::align_val_t al) noexcept(false) {
  return mi_new_aligned(n, static_cast<size_t>(al));
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(n, static_cast<size_t>(al));
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return mi_new_aligned_nothrow(n, static_cast<size_t>(al));
}
#endif
