// The wire's line reader on a real socket pair: where a line ends.
#include "bridge/wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace kelvo::wire {
namespace {

TEST(WireLineRead, EndsAtALineFeedTheEndOfTheStreamTheCapOrTheBound) {
  struct Case {
    const char* name;
    std::string sent;
    bool closed;  // the sender shuts its side after the bytes
    std::size_t cap;
    std::string line;
    int error;
  };
  const std::string big(200000, 'x');  // more than one receive
  const Case cases[] = {
      {"a line feed, and more after it", "ab\ncd\n", true, kNoCap, "ab", 0},
      {"the end of the stream", "abc", true, kNoCap, "abc", 0},
      {"nothing before the end", "", true, kNoCap, "", 0},
      {"an empty line", "\nabc", true, kNoCap, "", 0},
      {"a long line", big + "\n", true, kNoCap, big, 0},
      {"a line of exactly the cap", "abc\n", true, 3, "abc", 0},
      {"the end of the stream at the cap", "abc", true, 3, "abc", 0},
      {"one byte over the cap", "abcd\n", true, 3, "abc", EMSGSIZE},
      {"a long line over the cap", big + "\n", true, 100000, big.substr(0, 100000), EMSGSIZE},
      {"no line feed and no end: the bound runs out", "ab", false, kNoCap, "ab", EAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Connection reader(pair[0], std::chrono::milliseconds(200));
    Connection sender(pair[1], std::chrono::seconds(10));
    std::thread send([&] {
      sender.send(c.sent);
      if (c.closed) shutdown(sender.fd(), SHUT_WR);
    });
    LineRead read = reader.readLine(c.cap);
    send.join();
    EXPECT_EQ(read.line, c.line);
    // The cap bounds the memory a line takes, not only its length.
    if (c.cap != kNoCap) {
      EXPECT_LE(read.line.capacity(), std::max(c.cap, std::string().capacity()));
    }
    EXPECT_EQ(read.error == EWOULDBLOCK ? EAGAIN : read.error, c.error) << std::strerror(read.error);
  }
}

}  // namespace
}  // namespace kelvo::wire
