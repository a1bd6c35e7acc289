#include "standin/messages.h"

#include <cstring>

#include "bridge/paths.h"
#include "standin/serve.h"

namespace kelvo::standin {

void complain(const std::string& message) {
  std::fprintf(stderr, "kelvo-standin: %s\n", message.c_str());
  std::fflush(stderr);
}

std::string describeErrno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void printUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: kelvo-standin [--socket PATH] [--fault MODE] [--request-memory MIB]\n"
               "                     [--idle-bound MS]\n"
               "       kelvo-standin decide [--socket PATH] SURFACE_ID DECISION [--route KEY] [--note TEXT]\n"
               "       kelvo-standin paths\n"
               "       kelvo-standin check [--json]\n"
               "       kelvo-standin --help\n"
               "\n"
               "Plays the Kelvo app for kelvo-mcp: listens on PATH, writes a fresh access token to\n"
               "the file mcp-token beside it, and answers every request from memory until SIGINT or\n"
               "SIGTERM, which remove both files and the folders it made for them (when empty).\n"
               "While it runs it holds the lock file PATH.lock (removed with them), which names its\n"
               "socket: a socket left at PATH by a kelvo-standin that was killed is replaced, and\n"
               "anything else there is left alone.\n"
               "PATH defaults to the path kelvo-mcp uses: $KELVO_MCP_SOCKET, else the app's\n"
               "container under the home directory of the user database (not $HOME); here\n"
               "  %s\n"
               "\n"
               "  --fault MODE  answer every connection wrongly, to exercise the client:\n"
               "                close       read the request, close without answering\n"
               "                no-newline  the answer without its line feed\n"
               "                split       the answer line in two writes, 200 ms apart\n"
               "                two-lines   the answer line, then a second line\n"
               "                array       [1,2]\n"
               "                not-json    a line that is not JSON\n"
               "                hang        never answer; hold the connection until the client closes it\n"
               "  --request-memory MIB\n"
               "                the most memory that the requests being read take together (default %zu);\n"
               "                a client whose request would take more is told so and let go\n"
               "\n"
               "Testing options:\n"
               "  --idle-bound MS\n"
               "                let a client go that has not sent its request within MS milliseconds\n"
               "                (default %lld, at most %lld), unless it is sending a large one\n"
               "\n"
               "decide records the user's decision on a surfaced card; kelvo_surface_responses\n"
               "then returns it. It prints the answer line and exits 0 when the answer is a success,\n"
               "1 otherwise.\n"
               "\n"
               "paths prints where kelvo-mcp looks for the app, one \"name value\" line each: the app's\n"
               "container folder, whether it is there (absent, present, or unknown when it cannot\n"
               "be looked at), and the socket path.\n"
               "\n"
               "check tells whether Kelvo is reached as kelvo-mcp reaches it, at the socket path that\n"
               "kelvo-mcp takes here ($KELVO_MCP_SOCKET, else the container above): one line per step\n"
               "(the socket path, the folders on the way, the socket, the listener's user, the token\n"
               "file, one read-only list_projects), each with its verdict and, where it fails, what\n"
               "to do. It exits 0 when the app answered as kelvo-mcp needs, 1 otherwise; --json\n"
               "gives the same steps as one JSON object. It never prints the token.\n"
               "\n"
               "Try it:\n"
               "  kelvo-standin --socket /tmp/kelvo/kelvo.sock &\n"
               "  KELVO_MCP_SOCKET=/tmp/kelvo/kelvo.sock kelvo-mcp\n",
               processSocketPath().c_str(), kRequestMemory >> 20, static_cast<long long>(kIdleBound.count()),
               static_cast<long long>(kExchangeBound.count()));
}

}  // namespace kelvo::standin
