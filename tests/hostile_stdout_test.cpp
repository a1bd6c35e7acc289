// The real kelvo-mcp when its client closes stdout while a call is pending:
// killed by SIGPIPE, or, with SIGPIPE ignored, serving the rest of its input
// and exiting 0; never a crash signal, a hang or a word on stderr.
#include "support/hostile.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::test {
namespace {

/// An app that the test drives by hand: it takes one connection and its
/// request, and answers only when told, so the test can act while the server
/// waits on it.
class HeldApp {
 public:
  explicit HeldApp(const std::string& path) : listener_(listenAt(path)) {}
  ~HeldApp() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  HeldApp(const HeldApp&) = delete;
  HeldApp& operator=(const HeldApp&) = delete;

  /// Whether a connection is waiting to be taken.
  bool calling(int timeoutMs = 0) {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }

  /// Accepts the next connection and reads its request line.
  bool takeRequest() {
    if (!calling(20000)) return false;
    connection_ = accept(listener_, nullptr, nullptr);
    std::string request;
    char chunk[4096];
    while (request.find('\n') == std::string::npos) {
      pollfd p{connection_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      ssize_t n = recv(connection_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  /// Answers the connection taken last, and closes it.
  void answer(std::string_view line) {
    ::send(connection_, line.data(), line.size(), 0);  // the harness ignores SIGPIPE once it has written
    close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
};

TEST(HostileStdout, ClosedByTheClientWhileACallIsPending) {
  // kelvo-mcp leaves SIGPIPE as it finds it, and a child inherits an ignored
  // signal across exec. With the default action its first write after the
  // client has gone kills it with SIGPIPE and nothing more happens; started
  // with SIGPIPE ignored, that write fails with EPIPE, the server serves the
  // rest of its input (still calling the app) and exits 0 at end of input.
  // No other end is right: no crash signal, no hang, no word on stderr.
  struct Case {
    const char* name;
    void (*disposition)(int);
    bool killedBySigpipe;
  };
  const Case cases[] = {{"SIGPIPE default", SIG_DFL, true}, {"SIGPIPE ignored", SIG_IGN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HeldApp app(dir.file("app.sock"));
    std::optional<Server> server;
    auto previous = std::signal(SIGPIPE, c.disposition);  // nothing in this process writes meanwhile
    server.emplace(dir.file("app.sock"));
    std::signal(SIGPIPE, previous);
    server->write(memoLine(1) + "\n" + initializeLine(2, "v") + "\n" + memoLine(3) + "\n");
    ASSERT_TRUE(app.takeRequest());
    server->closeStdout();
    server->closeStdin();
    app.answer("{\"success\":true}\n");
    if (!c.killedBySigpipe) {
      ASSERT_TRUE(app.takeRequest()) << "the server stopped serving after EPIPE";
      app.answer("{\"success\":true}\n");
    }
    int status = server->wait();
    ASSERT_NE(status, -1) << "the server did not end";
    if (c.killedBySigpipe) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
      EXPECT_FALSE(app.calling());
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(server->stderrText(), "");
  }
}

}  // namespace
}  // namespace kelvo::test
