// The real kelvo-standin serving over a real Unix socket: only requests with
// its token reach the store, decide records a decision, clients that are
// slow, idle or too large delay nobody, and each fault mode breaks the answer
// in the way it names.
#include "bridge/wire.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/read.h"
#include "support/answers.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {
namespace {

using json::Array;
using json::Object;

/// A real stand-in in a fresh folder of its own, started by each case.
class StandinServing : public ::testing::Test {
 protected:
  /// Starts the stand-in at `socketPath` with `args` (and `shellSetup`, as
  /// Standin takes it), once the one before has stopped; its token, or ""
  /// with a test failure when it does not serve.
  std::string start(std::vector<std::string> args = {}, const std::string& shellSetup = "") {
    standin_.reset();
    standin_.emplace(socketPath, std::move(args), shellSetup);
    std::string token = standin_->token();
    EXPECT_FALSE(token.empty()) << "the stand-in does not serve: " << standin_->stderrText();
    return token;
  }
  Standin& standin() { return *standin_; }

  TempDir dir;
  const std::string socketPath = dir.file("app/k.sock");

 private:
  std::optional<Standin> standin_;
};

TEST_F(StandinServing, ServesWithItsTokenAndCleansUpOnSigterm) {
  const std::string token = start();
  ASSERT_FALSE(token.empty());
  const std::string tokenPath = dir.file("app/mcp-token");

  // It says so just after it listens, so a client may connect first.
  standin().waitUntil([&] { return !standin().stderrText().empty(); }, "it says where it listens");
  EXPECT_EQ(standin().stderrText(), "kelvo-standin: listening on " + socketPath + "\n");
  EXPECT_EQ(permissions(dir.file("app")), 0700u);
  EXPECT_EQ(permissions(tokenPath), 0600u);
  std::string content = readFile(tokenPath);
  ASSERT_EQ(content.size(), 33u) << content;
  EXPECT_TRUE(isLowerHex(content.substr(0, 32), 32)) << content;
  EXPECT_EQ(content.back(), '\n');

  // Only the request with the right token reaches the store.
  struct Case {
    const char* name;
    std::string line;
    bool success;
  };
  const Case cases[] = {
      {"right token", json::encode(Object{{"action", "create_todo"}, {"title", "kept"}, {"token", token}}) + "\n",
       true},
      {"wrong token",
       json::encode(Object{{"action", "create_todo"}, {"title", "dropped"}, {"token", std::string(32, '0')}}) + "\n",
       false},
      {"no token",
       R"({"action":"create_todo","title":"dropped"})"
       "\n",
       false},
      {"not JSON", "create_todo dropped\n", false},
      // The decoder gives up on a million values once, by an exception it
      // catches, and decodes them the other way: a program whose exceptions
      // come from one allocator and go back to another dies here.
      {"a million values",
       R"({"action":"create_memo","title":"t","token":")" + token + R"(","content":)" + denseArray(1 << 20) + "}\n",
       false},
      {"an array", "[1,2]\n", false},
      {"empty line", "\n", false},
      {"no line feed, end of stream", json::encode(Object{{"action", "list_todos"}, {"token", token}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Connection connection = connectTo(socketPath);
    ASSERT_TRUE(connection.open());
    ASSERT_EQ(connection.send(c.line), 0);
    shutdown(connection.fd(), SHUT_WR);
    Received got = receiveAll(connection);
    ASSERT_FALSE(got.bytes.empty());
    EXPECT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
    Object answer = parseObject(got.bytes.substr(0, got.bytes.size() - 1));
    EXPECT_EQ(succeeded(answer), c.success) << got.bytes;
    if (!c.success) {
      EXPECT_FALSE(errorText(answer).empty());
    }
  }
  Array todos = dataArray(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}}), "todos");
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(json::getString(todos[0].as_object(), "title"), "kept");

  // A memo far larger than any read buffer arrives whole.
  std::string content16M(16 * 1024 * 1024, 'x');
  EXPECT_TRUE(succeeded(
      ask(socketPath, Object{{"action", "create_memo"}, {"title", "big"}, {"content", content16M}, {"token", token}})));

  // decide records a decision on a card that was surfaced, and only on one.
  ASSERT_TRUE(succeeded(
      ask(socketPath,
          Object{{"action", "surface"}, {"message", "배포할까요?"}, {"surfaceId", "card-7"}, {"token", token}})));
  Finished known =
      runStandin({"decide", "--socket", socketPath, "card-7", "approve", "--route", "fix", "--note", "지금"});
  EXPECT_EQ(known.exitCode, 0) << known.err;
  ASSERT_FALSE(known.out.empty());
  EXPECT_EQ(known.out.find('\n'), known.out.size() - 1) << known.out;
  EXPECT_TRUE(succeeded(parseObject(known.out.substr(0, known.out.size() - 1))));
  Finished unknown = runStandin({"decide", "--socket", socketPath, "card-8", "approve"});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.err;
  EXPECT_FALSE(succeeded(parseObject(unknown.out.substr(0, unknown.out.find('\n')))));
  EXPECT_EQ(dataArray(ask(socketPath, Object{{"action", "surface_responses"}, {"token", token}}), "responses"),
            Array({parseObject(R"({"surfaceId":"card-7","decision":"approve","routeKey":"fix","note":"지금"})")}));

  EXPECT_TRUE(standin().stop(SIGTERM));
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(tokenPath));
  EXPECT_FALSE(exists(socketPath + ".lock"));
}

// A client that connects and then sends a byte now and then, never a whole
// line, delays no call through kelvo-mcp, and is cut off at its deadline.
TEST_F(StandinServing, ASlowClientDelaysNobodyAndIsCutOffAtItsDeadline) {
  ASSERT_FALSE(start().empty());
  SlowClients slow(socketPath, 1, std::chrono::seconds(30));
  Server server(socketPath);
  std::string text = server.toolText("kelvo_create_memo", R"({"title":"t","content":"c"})");
  EXPECT_EQ(text.rfind("\u2713 메모 작성: ", 0), 0u) << text;
  EXPECT_TRUE(slow.allEndedWithin(std::chrono::seconds(60)));
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin().stop());
}

// Clients that connect and never send a request, 200 at once and each
// connecting again as soon as it is let go, hold up neither the accept of a
// real client nor its service: calls through kelvo-mcp are answered right
// while they come and go, and every one of them is let go in its turn.
TEST_F(StandinServing, IdleClientsAreLetGoAndDelayNoCall) {
  ASSERT_FALSE(start().empty());
  Server server(socketPath);
  EXPECT_EQ(server.toolText("kelvo_list_projects"), "프로젝트 없음");  // up and serving before the flood
  {
    ReconnectingClients idle(socketPath, 200);
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
    EXPECT_TRUE(idle.letGoAtLeast(200, std::chrono::seconds(60)));
    EXPECT_EQ(idle.received(), 0u) << "the stand-in wrote to an idle client";
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Home"})"), "✓ 프로젝트 생성: \"Home\"");
    EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work, Home");
  }
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin().stop());
}

// Clients of this user that send the first mebibyte of a request at once and
// then a byte every half second, more of them than the stand-in serves at
// once and each connecting again as soon as it is let go, hold up no call
// through kelvo-mcp: each keeps its place only while it keeps sending at a
// rate, so the places come free and are taken in turn.
TEST_F(StandinServing, ClientsThatStallAfterALargeStartAreLetGoAndDelayNoCall) {
  ASSERT_FALSE(start().empty());
  Server server(socketPath);
  EXPECT_EQ(server.toolText("kelvo_list_projects"), "프로젝트 없음");  // up and serving before the flood
  const std::string start = R"({"action":"create_memo","title":"t","content":")";
  {
    ReconnectingClients flood(socketPath, 300, start + std::string((std::size_t{1} << 20) - start.size(), 'x'), true);
    // As many as the stand-in serves at once have sent their mebibyte.
    ASSERT_TRUE(flood.sentHeadAtLeast(256, std::chrono::seconds(60)));
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Home"})"), "✓ 프로젝트 생성: \"Home\"");
    EXPECT_TRUE(flood.letGoAtLeast(300, std::chrono::seconds(60)));
    EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work, Home");
  }
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin().stop());
}

// A client that stalls in the middle of its request keeps its place only as
// long as what it has sent earns at the stand-in's rate: of two that stall,
// the one that has sent less is let go first, though it came later.
TEST_F(StandinServing, AStalledClientIsLetGoOnceItFallsBehindTheRate) {
  ASSERT_FALSE(start({"--idle-bound", "200"}).empty());
  const std::string start = R"({"action":"create_memo","title":"t","content":")";
  wire::Connection more = connectTo(socketPath), less = connectTo(socketPath);
  ASSERT_EQ(more.send(start + std::string(std::size_t{4} << 20, 'x')), 0);
  ASSERT_EQ(less.send(start + std::string(std::size_t{1} << 20, 'x')), 0);
  pollfd both[] = {{more.fd(), POLLIN, 0}, {less.fd(), POLLIN, 0}};
  ASSERT_GT(poll(both, 2, 30000), 0) << "neither was let go";
  EXPECT_EQ(both[0].revents, 0) << "the one that has sent more went first";
  EXPECT_NE(both[1].revents, 0);
  Received rest = receiveAll(more);
  EXPECT_FALSE(rest.timedOut) << "the one that has sent more was not let go";
  EXPECT_EQ(rest.bytes, "");
  EXPECT_TRUE(standin().stop());
}

// A client that has sent a large part of its request by the time an idle one
// is let go keeps its connection: a memo of many megabytes on a busy machine
// may take longer than that, and is still answered.
TEST_F(StandinServing, ALargeRequestThatPausesPastTheIdleBoundIsAnswered) {
  const std::string token = start({"--idle-bound", "200"});
  ASSERT_FALSE(token.empty());
  const std::string request = R"({"action":"create_memo","title":"big","token":")" + token + R"(","content":")" +
                              std::string(std::size_t{4} << 20, 'x') + "\"}\n";
  const std::size_t half = request.size() / 2;
  wire::Connection connection = connectTo(socketPath);
  ASSERT_EQ(connection.send(std::string_view(request).substr(0, half)), 0);
  {
    // One that connected later and sends nothing is let go: the large one is
    // past the idle bound too.
    wire::Connection idle = connectTo(socketPath);
    Received cut = receiveAll(idle);
    ASSERT_FALSE(cut.timedOut) << "the stand-in did not let an idle client go";
    EXPECT_EQ(cut.bytes, "");
  }
  ASSERT_EQ(connection.send(std::string_view(request).substr(half)), 0);
  Received got = receiveAll(connection);
  ASSERT_FALSE(got.bytes.empty());
  EXPECT_TRUE(succeeded(parseObject(got.bytes.substr(0, got.bytes.find('\n'))))) << got.bytes.substr(0, 200);
  EXPECT_TRUE(standin().stop()) << standin().stderrText();
}

// The request lines that the stand-in holds at once take memory together up
// to --request-memory: while others hold large ones, a client whose line would
// go past it is told so and let go, a small request is still answered, and
// the same large line is taken once the others are done.
TEST_F(StandinServing, RequestLinesTogetherTakeNoMoreThanTheirMemory) {
  const std::string token = start({"--request-memory", "16"});
  ASSERT_FALSE(token.empty());
  const std::string head = R"({"action":"create_memo","title":"t","token":")" + token + R"(","content":")";
  const std::string tail = "\"}\n";
  auto large = [&](std::size_t mebibytes) { return head + std::string(mebibytes << 20, 'x'); };
  // Two hold 5 MiB each, unfinished; a send returns once the stand-in has
  // taken all but what the socket holds.
  wire::Connection first = connectTo(socketPath), second = connectTo(socketPath);
  ASSERT_EQ(first.send(large(5)), 0);
  ASSERT_EQ(second.send(large(5)), 0);
  {
    wire::Connection third = connectTo(socketPath);
    third.send(large(9) + tail);  // it may be cut off before all of it is taken
    Received got = receiveAll(third);
    EXPECT_FALSE(got.timedOut) << "it was not let go";
    ASSERT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
    Object answer = parseObject(got.bytes.substr(0, got.bytes.size() - 1));
    EXPECT_FALSE(succeeded(answer)) << got.bytes;
    EXPECT_NE(errorText(answer).find("16 MiB"), std::string::npos) << got.bytes;
  }
  EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}})));
  for (wire::Connection* holder : {&first, &second}) {
    ASSERT_EQ(holder->send(tail), 0);
    Received got = receiveAll(*holder);
    EXPECT_TRUE(succeeded(parseObject(got.bytes.substr(0, got.bytes.find('\n'))))) << got.bytes.substr(0, 200);
  }
  Received alone = roundTrip(socketPath, large(9) + tail);
  EXPECT_TRUE(succeeded(parseObject(alone.bytes.substr(0, alone.bytes.find('\n'))))) << alone.bytes.substr(0, 200);
  EXPECT_TRUE(standin().stop()) << standin().stderrText();
}

// A request that does not fit in memory, or is larger than the stand-in takes,
// gets an error answer, and the stand-in goes on serving with its files in place.
TEST_F(StandinServing, ARequestTooLargeToHoldIsRefusedAndTheNextServed) {
  struct Case {
    const char* name;
    std::string limit;  // shell set-up that limits the stand-in's memory; "" for none
    std::size_t mebibytes;
  };
  const std::string limit = "ulimit -v 262144";
  const Case cases[] = {
      {"more than its memory holds", limit, 200},
      {"more than it takes", "", 257},
  };
  std::string skipped;
#ifdef KELVO_UNDER_ASAN
  skipped = " an address-space limit cannot coexist with the sanitizer's shadow memory.";
#else
  // macOS refuses to limit the address space.
  if (runCommand({"/bin/sh", "-c", limit + " 2>/dev/null"}).exitCode != 0)
    skipped = " this system does not accept `" + limit + "`.";
  // The limit is then the emulator's, which maps the program and its threads'
  // stacks into the same space: qemu cannot start the stand-in within it.
  if (programsRunUnderRunner()) skipped = " the stand-in runs under KELVO_TEST_RUNNER.";
#endif
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.limit.empty() && !skipped.empty()) continue;
    const std::string token = start({}, c.limit);
    ASSERT_FALSE(token.empty());
    {
      wire::Connection connection = connectTo(socketPath);
      ASSERT_EQ(connection.send(R"({"action":"create_memo","title":"big","token":")" + token + R"(","content":")"), 0);
      for (std::size_t i = 0; i < c.mebibytes && connection.send(chunk) == 0; ++i) {
      }
      connection.send("\"}\n");
      Received got = receiveAll(connection);
      ASSERT_FALSE(got.bytes.empty());
      EXPECT_EQ(got.bytes.find('\n'), got.bytes.size() - 1) << got.bytes;
      Object answer = parseObject(got.bytes.substr(0, got.bytes.size() - 1));
      EXPECT_FALSE(succeeded(answer)) << got.bytes;
      EXPECT_FALSE(errorText(answer).empty()) << got.bytes;
    }
    EXPECT_TRUE(succeeded(ask(socketPath, Object{{"action", "list_todos"}, {"token", token}})));
    EXPECT_EQ(standin().token(), token);
    EXPECT_TRUE(standin().stop()) << standin().stderrText();
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped \"" << cases[0].name << "\":" << skipped;
}

TEST_F(StandinServing, FaultModesBreakTheAnswerAsNamed) {
  struct Case {
    const char* mode;
    std::function<void(const std::string& bytes)> check;
  };
  auto firstLineSucceeds = [](const std::string& bytes) {
    auto line = json::decodeObject(std::string_view(bytes).substr(0, bytes.find('\n')));
    ASSERT_TRUE(line) << bytes;
    EXPECT_TRUE(succeeded(*line)) << bytes;
  };
  const Case cases[] = {
      {"close", [](const std::string& bytes) { EXPECT_EQ(bytes, ""); }},
      {"no-newline",
       [&](const std::string& bytes) {
         EXPECT_EQ(bytes.find('\n'), std::string::npos) << bytes;
         firstLineSucceeds(bytes);
       }},
      {"split",
       [&](const std::string& bytes) {
         EXPECT_EQ(bytes.find('\n'), bytes.size() - 1) << bytes;
         firstLineSucceeds(bytes);
       }},
      {"two-lines",
       [&](const std::string& bytes) {
         firstLineSucceeds(bytes);
         EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "{\"success\":false,\"error\":\"second line\"}\n");
       }},
      {"array", [](const std::string& bytes) { EXPECT_EQ(bytes, "[1,2]\n"); }},
      {"not-json", [](const std::string& bytes) { EXPECT_EQ(bytes, "this is not json\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string token = start({"--fault", c.mode});
    ASSERT_FALSE(token.empty());
    std::string request = json::encode(Object{{"action", "create_todo"}, {"title", "t"}, {"token", token}});
    Received got = roundTrip(socketPath, request + "\n");
    EXPECT_FALSE(got.timedOut);
    c.check(got.bytes);
    EXPECT_TRUE(standin().stop());
  }

  // hang: no answer and no close; a stop signal still ends the process cleanly.
  SCOPED_TRACE("hang");
  const std::string token = start({"--fault", "hang"});
  ASSERT_FALSE(token.empty());
  wire::Connection connection = connectTo(socketPath, std::chrono::milliseconds(300));
  ASSERT_TRUE(connection.open());
  ASSERT_EQ(connection.send(json::encode(Object{{"action", "list_todos"}, {"token", token}}) + "\n"), 0);
  Received got = receiveAll(connection);
  EXPECT_TRUE(got.timedOut);
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(standin().stop());
  EXPECT_FALSE(exists(socketPath));
}

}  // namespace
}  // namespace kelvo::test
