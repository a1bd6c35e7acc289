#include "server/loop.h"

#include "json/decode.h"
#include "server/framer.h"
#include "server/stdio.h"

#include <array>
#include <exception>

namespace kelvo {

void runMainLoop(int in, int out, const RequestHandler& handle, const LineDone& done) {
  LineFramer framer;
  std::array<char, 4096> tmp{};
  for (;;) {
    ssize_t n = readSome(in, tmp.data(), tmp.size());
    if (n <= 0) return;
    framer.append({tmp.data(), static_cast<std::size_t>(n)});
    while (auto line = framer.nextLine()) {
      if (line->empty()) continue;
      const std::size_t size = line->size();
      try {
        auto request = json::decodeObject(*line);
        framer.releaseConsumed();  // the line is not needed once decoded
        // The outcome of the write is not acted on: a client that has gone away gets nothing more.
        if (request)
          if (auto response = handle(*request)) writeAll(out, *response);
      } catch (const std::exception&) {
        // Only running out of memory gets here; that line stays unanswered.
      }
      if (done) done(size);
    }
  }
}

}  // namespace kelvo
