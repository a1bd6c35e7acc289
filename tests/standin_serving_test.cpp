// The real kelvo-standin serving over a real Unix socket: only requests with
// its token reach the store, decide records a decision, clients that are
// slow, idle or too large delay nobody, and each fault mode breaks the answer
// in the way it names.
#include "bridge/wire.h"
#include "json/json.h"
#include "support/answers.h"
#include "support/harness.h"
#include "support/peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvo::test {
namespace {

using json::Array;
using json::Object;

TEST(StandinProcess, ServesWithItsTokenAndCleansUpOnSigterm) {
  TempDir dir;
  std::string socketPath = dir.file("app/k.sock"), tokenPath = dir.file("app/mcp-token");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();

  // It says so just after it listens, so a client may connect first.
  standin.waitUntil([&] { return !standin.stderrText().empty(); }, "it says where it listens");
  EXPECT_EQ(standin.stderrText(), "kelvo-standin: listening on " + socketPath + "\n");
  EXPECT_EQ(permissions(dir.file("app")), 0700u);
  EXPECT_EQ(permissions(tokenPath), 0600u);
  std::string content = readFile(tokenPath);
  ASSERT_EQ(content.size(), 33u) << content;
  EXPECT_TRUE(isLowerHex(content.substr(0, 32), 32)) << content;
  EXPECT_EQ(content.back(), '\n');
  const std::string token = standin.token();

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

  EXPECT_TRUE(standin.stop(SIGTERM));
  EXPECT_FALSE(exists(socketPath));
  EXPECT_FALSE(exists(tokenPath));
}

// A client that connects and then sends a byte now and then, never a whole
// line, delays no call through kelvo-mcp, and is cut off at its deadline.
TEST(StandinProcess, ASlowClientDelaysNobodyAndIsCutOffAtItsDeadline) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  SlowClients slow(socketPath, 1, std::chrono::seconds(30));
  Server server(socketPath);
  std::string text = server.toolText("kelvo_create_memo", R"({"title":"t","content":"c"})");
  EXPECT_EQ(text.rfind("\u2713 메모 작성: ", 0), 0u) << text;
  EXPECT_TRUE(slow.allEndedWithin(std::chrono::seconds(60)));
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin.stop());
}

// Clients that connect and never send a request, 200 at once and each
// connecting again as soon as it is let go, hold up neither the accept of a
// real client nor its service: calls through kelvo-mcp are answered right
// while they come and go, and every one of them is let go in its turn.
TEST(StandinProcess, IdleClientsAreLetGoAndDelayNoCall) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin standin(socketPath);
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  Server server(socketPath);
  EXPECT_EQ(server.toolText("kelvo_list_projects"), "프로젝트 없음");  // up and serving before the flood
  {
    IdleClients idle(socketPath, 200);
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
    EXPECT_TRUE(idle.closedAtLeast(200, std::chrono::seconds(60)));
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Home"})"), "✓ 프로젝트 생성: \"Home\"");
    EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work, Home");
  }
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(standin.stop());
}

// A client that has sent a large part of its request by the time an idle one
// is let go keeps its connection: a memo of many megabytes on a busy machine
// may take longer than that, and is still answered.
TEST(StandinProcess, ALargeRequestThatPausesPastTheIdleBoundIsAnswered) {
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  Standin standin(socketPath);
  const std::string token = standin.token();
  ASSERT_FALSE(token.empty()) << standin.stderrText();
  const std::string request = R"({"action":"create_memo","title":"big","token":")" + token +
                              R"(","content":")" + std::string(std::size_t{4} << 20, 'x') + "\"}\n";
  const std::size_t half = request.size() / 2;
  {
    wire::Connection connection = connectTo(socketPath);
    ASSERT_EQ(connection.send(std::string_view(request).substr(0, half)), 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // an idle client is let go after 2
    ASSERT_EQ(connection.send(std::string_view(request).substr(half)), 0);
    Received got = receiveAll(connection);
    ASSERT_FALSE(got.bytes.empty());
    EXPECT_TRUE(succeeded(parseObject(got.bytes.substr(0, got.bytes.find('\n'))))) << got.bytes.substr(0, 200);
  }
  EXPECT_TRUE(standin.stop()) << standin.stderrText();
}

// A request that does not fit in memory, or is larger than the stand-in takes,
// gets an error answer, and the stand-in goes on serving with its files in place.
TEST(StandinProcess, ARequestTooLargeToHoldIsRefusedAndTheNextServed) {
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
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.limit.empty() && !skipped.empty()) continue;
    Standin standin(socketPath, {}, c.limit);
    const std::string token = standin.token();
    ASSERT_FALSE(token.empty()) << standin.stderrText();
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
    EXPECT_EQ(standin.token(), token);
    EXPECT_TRUE(standin.stop()) << standin.stderrText();
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other rows passed; skipped \"" << cases[0].name << "\":" << skipped;
}

TEST(StandinProcess, FaultModesBreakTheAnswerAsNamed) {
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
  TempDir dir;
  std::string socketPath = dir.file("k.sock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Standin standin(socketPath, {"--fault", c.mode});
    ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
    std::string request = json::encode(Object{{"action", "create_todo"}, {"title", "t"}, {"token", standin.token()}});
    Received got = roundTrip(socketPath, request + "\n");
    EXPECT_FALSE(got.timedOut);
    c.check(got.bytes);
    EXPECT_TRUE(standin.stop());
  }

  // hang: no answer and no close; a stop signal still ends the process cleanly.
  SCOPED_TRACE("hang");
  Standin standin(socketPath, {"--fault", "hang"});
  ASSERT_FALSE(standin.token().empty()) << standin.stderrText();
  wire::Connection connection = connectTo(socketPath, std::chrono::milliseconds(300));
  ASSERT_TRUE(connection.open());
  ASSERT_EQ(connection.send(json::encode(Object{{"action", "list_todos"}, {"token", standin.token()}}) + "\n"), 0);
  Received got = receiveAll(connection);
  EXPECT_TRUE(got.timedOut);
  EXPECT_EQ(got.bytes, "");
  EXPECT_TRUE(standin.stop());
  EXPECT_FALSE(exists(socketPath));
}

}  // namespace
}  // namespace kelvo::test
