// kelvo-mcp: an MCP server on stdio that carries each tool call to the Kelvo
// companion app over its Unix-domain socket.
#include "bridge/client.h"
#include "bridge/paths.h"
#include "protocol/dispatch.h"
#include "server/loop.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

/// Every answer from the app is read, decoded and rendered in fresh memory,
/// a few hundred KiB to a few MiB for a long listing, and freed again. By
/// default glibc hands such blocks back to the kernel at once (by munmap, or
/// by trimming the heap top), so that every call would fault in new zeroed
/// pages, which costs more system time than the decoding itself
/// (kelvo-bench). So blocks up to 32 MiB (glibc's largest threshold) come
/// from the heap, which keeps up to 64 MiB free at its top, enough for a
/// listing of 100,000 todos; larger blocks (a huge request line) are mapped
/// and returned at once.
void keepHeapPages() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main() {
  keepHeapPages();
  // The app's paths are fixed for the life of the process, from the
  // environment and the user database as they are now.
  const kelvo::Bridge bridge(kelvo::processAppPaths());
  kelvo::runMainLoop(STDIN_FILENO, STDOUT_FILENO,
                     [&bridge](kelvo::json::Object& request) { return kelvo::handleRequest(request, bridge); });
  return 0;
}
