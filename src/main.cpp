// kelvo-mcp: an MCP server on stdio that carries each tool call to the Kelvo
// companion app over its Unix-domain socket.
#include "bridge/client.h"
#include "bridge/paths.h"
#include "json/value.h"
#include "protocol/dispatch.h"
#include "server/heap.h"
#include "server/loop.h"

#include <unistd.h>

#include <algorithm>

int main() {
  kelvo::keepHeapPages();
  // The app's paths are fixed for the life of the process, from the
  // environment and the user database as they are now.
  const kelvo::Bridge bridge(kelvo::processAppPaths());
  kelvo::runMainLoop(
      STDIN_FILENO, STDOUT_FILENO,
      [&bridge](kelvo::json::Object& request) { return kelvo::handleRequest(request, bridge); },
      [](std::size_t lineSize) { kelvo::settleHeap(std::max(lineSize, kelvo::settleAnswerBuffer())); });
  return 0;
}
