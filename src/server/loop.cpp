#include "server/loop.h"

#include "server/framer.h"
#include "server/writer.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>

namespace kelvo {

void runMainLoop(int in, int out, RequestHandler handle) {
  LineFramer framer;
  std::array<char, 4096> tmp{};
  for (;;) {
    ssize_t n = read(in, tmp.data(), tmp.size());
    if (n < 0 && errno == EINTR) continue;  // a signal is not the end of input
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a non-blocking stdin with nothing yet
      awaitReady(in, POLLIN);
      continue;
    }
    if (n <= 0) return;
    framer.append({tmp.data(), static_cast<std::size_t>(n)});
    while (auto line = framer.nextLine()) {
      if (line->empty()) continue;
      try {
        auto request = json::decodeObject(*line);
        framer.releaseConsumed();  // the line is not needed once decoded
        if (!request) continue;
        // The outcome of the write is not acted on: a client that has gone away gets nothing more.
        if (auto response = handle(*request)) writeAll(out, *response);
      } catch (const std::exception&) {
        // Only running out of memory gets here; that line stays unanswered.
      }
    }
  }
}

}  // namespace kelvo
