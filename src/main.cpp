// kelvo-mcp: an MCP server on stdio that carries each tool call to the Kelvo
// companion app over its Unix-domain socket.
#include "bridge/client.h"
#include "protocol/dispatch.h"
#include "server/config.h"
#include "server/loop.h"

#include <unistd.h>

int main() {
  kelvo::configurePaths();
  kelvo::lastConnectErrno = 0;
  kelvo::runMainLoop(STDIN_FILENO, STDOUT_FILENO, kelvo::handleRequest);
  return 0;
}
