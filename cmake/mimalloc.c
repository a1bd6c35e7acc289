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
