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

// The answer buffer is kept from call to call up to 16 MiB and its padding:
// a line short of that, such as a listing of 100,000 todos (13 MB), must fit
// a buffer of that size, or every such call would allocate and fault in a
// fresh one. Doubling along the halvings of the cap gets there only if a
// buffer whose size the library rounded up still counts as that halving.
TEST(WireLineRead, ABufferGrowsByDoublingToNoMoreThanTwiceTheLine) {
  constexpr std::size_t kPadding = 64, kCap = std::size_t{256} << 20;
  for (std::size_t size : {std::size_t{5000}, std::size_t{1} << 20, std::size_t{13300000}}) {
    SCOPED_TRACE(size);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Connection reader(pair[0], std::chrono::seconds(20));
    Connection sender(pair[1], std::chrono::seconds(20));
    const std::string line(size, 'x');
    std::thread send([&] { sender.send(line + "\n"); });
    LineBuffer buffer;
    EXPECT_EQ(reader.receiveLine(buffer, kCap, kPadding), 0);
    send.join();
    EXPECT_EQ(buffer.line().size(), size);
    EXPECT_LE(buffer.capacity(), std::max<std::size_t>(2 * (size + kPadding), 8192));
    for (std::size_t i = 0; i < kPadding; ++i) ASSERT_EQ(buffer.line().data()[size + i], '\0');
  }
}

}  // namespace
}  // namespace kelvo::wire
