// The bridge's answer reader on a real socket: the app's bytes arrive on the
// other end of a socket pair, in pieces of fuzzer-chosen sizes, after which
// that end shuts its writing side. The answer is the bytes before the first
// line feed, or all of them when none came.
#include "bridge/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The app writes from its own thread, so that many small pieces may fill
  // the socket buffer while the reader takes them. Once the reader has its
  // line and closes its end, a blocked write fails and the thread ends.
  std::thread app([&] {
    for (std::size_t offset = 0; offset < bytes.size();) {
      std::size_t piece = 1 + (bytes[offset] & 0x7F) * 64;
      if (piece > bytes.size() - offset) piece = bytes.size() - offset;
      ssize_t n = send(pair[1], bytes.data() + offset, piece, MSG_NOSIGNAL);
      if (n <= 0) break;
      offset += static_cast<std::size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
  });

  auto answer = kelvo::readAnswerLine(pair[0]);
  close(pair[0]);
  app.join();
  close(pair[1]);
  std::string_view expected = bytes.substr(0, bytes.find('\n'));
  if (!answer || *answer != expected) std::abort();
  return 0;
}
