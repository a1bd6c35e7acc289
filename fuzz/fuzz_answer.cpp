// The wire's line reader, which takes the app's answer, on a real socket: the
// app's bytes arrive on the other end of a socket pair, in pieces of
// fuzzer-chosen sizes, after which that end shuts its writing side. The answer
// is the bytes before the first line feed, or all of them when none came.
#include "bridge/client.h"
#include "bridge/wire.h"

#include <sys/socket.h>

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
  kelvo::wire::Connection appEnd(pair[1], kelvo::kBridgeBound);
  std::thread app([&] {
    for (std::size_t offset = 0; offset < bytes.size();) {
      std::size_t piece = 1 + (bytes[offset] & 0x7F) * 64;
      if (piece > bytes.size() - offset) piece = bytes.size() - offset;
      if (appEnd.send(bytes.substr(offset, piece)) != 0) break;
      offset += piece;
    }
    shutdown(appEnd.fd(), SHUT_WR);
  });

  kelvo::wire::LineRead answer;
  {
    kelvo::wire::Connection reader(pair[0], kelvo::kBridgeBound);
    answer = reader.readLine(kelvo::wire::kNoCap);
  }  // closes the reader's end
  app.join();
  std::string_view expected = bytes.substr(0, bytes.find('\n'));
  if (answer.error != 0 || answer.line != expected) std::abort();
  return 0;
}
