// The bridge client over a real Unix socket, against an in-test app and the
// stand-in, and the connection-failure texts through real failures.
#include "bridge/client.h"
#include "bridge/failure.h"
#include "bridge/paths.h"
#include "json/value.h"
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace kelvo::test {
namespace {

json::Object params(std::string_view text) { return parse(text).as_object(); }

/// callKelvo in this process, against the socket and token file in a fresh directory.
class BridgeClient : public ::testing::Test {
 protected:
  TempDir dir;
  std::string kelvoSockPath = dir.file("app.sock");
  std::string kelvoTokenPath = tokenPathFor(kelvoSockPath);

  AppAnswer callKelvo(std::string_view action, const json::Object& params) const {
    return Bridge(appPathsFor(kelvoSockPath)).callKelvo(action, params);
  }
};

TEST_F(BridgeClient, RequestIsOneFlatLineWithActionAndTrimmedToken) {
  Peer peer(kelvoSockPath);
  writeFile(kelvoTokenPath, "\u00a0 s3cr et\r\n\u2028");
  auto answer = callKelvo("create_memo", params(R"({"title":"t/1","content":"내용","action":"x","token":"y"})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.object, params(R"({"success":true})"));
  std::string raw = peer.requests().at(0);
  ASSERT_EQ(raw.back(), '\n');
  EXPECT_EQ(raw.find('\n'), raw.size() - 1);
  EXPECT_NE(raw.find("내용"), std::string::npos);  // raw UTF-8 on the wire
  EXPECT_EQ(peer.lastRequest(), params(R"({"title":"t/1","content":"내용","action":"create_memo","token":"s3cr et"})"));
}

TEST_F(BridgeClient, NoTokenWhenTheFileIsMissingBlankOrNotUtf8AndFreshOnEveryCall) {
  Peer peer(kelvoSockPath);
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t\n", std::nullopt},
      {"", std::nullopt},
      {"tok\xff\n", std::nullopt},
      {"\xc0\xaftok", std::nullopt},  // overlong encoding
      {std::string(wire::kTokenFileCap, 'k'), std::string(wire::kTokenFileCap, 'k')},
      {std::string(wire::kTokenFileCap + 1, 'k'), std::nullopt},  // longer than any token the app writes
      {"first\n", "first"},
      {"second", "second"},  // rewritten between two calls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file->substr(0, 20) + " (" + std::to_string(c.file->size()) + " bytes)" : "<no file>");
    unlink(kelvoTokenPath.c_str());
    if (c.file) writeFile(kelvoTokenPath, *c.file);
    ASSERT_TRUE(callKelvo("list_todos", {}));
    json::Object want = params(R"({"action":"list_todos"})");
    if (c.token) want["token"] = *c.token;
    EXPECT_EQ(peer.lastRequest(), want);
  }
}

TEST_F(BridgeClient, AnswerLineRules) {
  Peer peer(kelvoSockPath);
  struct Case {
    const char* name;
    PeerReply reply;
    std::optional<std::string> want;  // the decoded answer, as JSON text
  };
  const Case cases[] = {
      {"in two pieces", {{R"({"success":tr)", "ue,\"data\":{}}\n"}, 150}, R"({"success":true,"data":{}})"},
      {"two lines", {{"{\"a\":1}\n{\"b\":2}\n"}}, R"({"a":1})"},
      {"no line feed, then close", {{R"({"a":"x"})"}}, R"({"a":"x"})"},
      {"a line feed in the second of many small pieces", {{"{", "\"a\"", ":2", "}\ngarbage"}, 20}, R"({"a":2})"},
      {"close without bytes", {{}}, std::nullopt},
      {"array", {{"[1,2]\n"}}, std::nullopt},
      {"bare string", {{"\"ok\"\n"}}, std::nullopt},
      {"not JSON", {{"oops\n"}}, std::nullopt},
      {"empty line", {{"\n{\"a\":1}\n"}}, std::nullopt},
      {"invalid UTF-8", {{"{\"a\":\"\xff\"}\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.answer(c.reply);
    AppAnswer answer = callKelvo("list_todos", {});
    EXPECT_EQ(answer.reach.cause, Reach::Cause::reached);
    ASSERT_EQ(static_cast<bool>(answer), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(answer.object, params(*c.want));
    }
  }
}

// A connect to a regular file is refused on Linux and told it is no socket on macOS.
#ifdef __APPLE__
constexpr int kRegularFileErrno = ENOTSOCK;
#else
constexpr int kRegularFileErrno = ECONNREFUSED;
#endif

TEST_F(BridgeClient, ConnectFailuresKeepErrnoAndAreReportedAsGuidance) {
  // A path that cannot be followed is no refusal: nothing can be planted
  // there. Each gives the errno a connect by that path gives, and its text.
  const std::string notADirectory =
      "⚠️ Kelvo에 연결하지 못했습니다 (오류 20: Not a directory). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요.";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string socket;  // the path called, in `dir`
    int errnoValue;
    std::string message;
  };
  const Case cases[] = {
      {"no socket file", [] {}, "app.sock", ENOENT, kAppNotRunning},
      {"socket file without listener", [&] { close(listenAt(dir.file("app.sock"))); }, "app.sock", ECONNREFUSED,
       kAppNotRunning},
      {"regular file", [&] { writeFile(dir.file("app.sock"), "x"); }, "app.sock", kRegularFileErrno,
       kRegularFileErrno == ECONNREFUSED ? kAppNotRunning : composedFailure(kRegularFileErrno)},
      {"a folder that is a regular file", [&] { writeFile(dir.file("file"), "x"); }, "file/app.sock", ENOTDIR,
       notADirectory},
      {"a missing folder", [] {}, "missing/app.sock", ENOENT, kAppNotRunning},
      {"a link loop on the way", [&] { ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0); }, "loop/sub/app.sock",
       ELOOP, composedFailure(ELOOP)},
      {"a link loop as the socket", [&] { ASSERT_EQ(symlink("self.sock", dir.file("self.sock").c_str()), 0); },
       "self.sock", ELOOP, composedFailure(ELOOP)},
      {"a socket name with a slash after it", [&] { close(listenAt(dir.file("app.sock"))); }, "app.sock/", ENOTDIR,
       notADirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.file("app.sock").c_str());
    c.prepare();
    kelvoSockPath = dir.file(c.socket);
    AppAnswer answer = callKelvo("list_todos", {});
    EXPECT_FALSE(answer);
    EXPECT_EQ(answer.reach.cause, Reach::Cause::connectFailed);
    EXPECT_EQ(answer.reach.connectErrno, c.errnoValue) << std::strerror(answer.reach.connectErrno);
    EXPECT_EQ(connectionFailure(answer.reach), (json::Array{json::Object{{"type", "text"}, {"text", c.message}}}));
  }
  // A call that connects but gets nothing usable carries no error.
  kelvoSockPath = dir.file("app.sock");
  Peer peer(kelvoSockPath);
  peer.answerLine("not json");
  AppAnswer answer = callKelvo("list_todos", {});
  EXPECT_FALSE(answer);
  EXPECT_EQ(answer.reach.cause, Reach::Cause::reached);
  EXPECT_EQ(KelvoMCPConnectFailure::message(answer.reach), kAppUnusable);
}

TEST_F(BridgeClient, AnOverlongSocketPathIsRefusedNotCut) {
  // The first bytes of the long path name a listening socket: cutting would reach it.
  std::string prefix = dir.file("s");
  Peer peer(prefix);
  kelvoSockPath = prefix + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
  kelvoSockPath.replace(0, prefix.size(), prefix);
  AppAnswer answer = callKelvo("list_todos", {});
  EXPECT_FALSE(answer);
  EXPECT_EQ(answer.reach.connectErrno, ENAMETOOLONG);
  EXPECT_EQ(peer.connections(), 0u);
  EXPECT_EQ(KelvoMCPConnectFailure::message(answer.reach), composedFailure(ENAMETOOLONG));
}

TEST_F(BridgeClient, AWriteToAClosedConnectionDoesNotKillTheProcess) {
  // The app closes at once without reading a large request: the send fails with EPIPE.
  Peer peer(kelvoSockPath);
  peer.answer(PeerReply{{}});
  json::Object big;
  big["content"] = std::string(8 << 20, 'a');
  AppAnswer answer = callKelvo("create_memo", big);
  EXPECT_FALSE(answer);
  EXPECT_EQ(answer.reach.cause, Reach::Cause::reached);
}

TEST_F(BridgeClient, AnAppThatStallsDripsOrNeverEndsItsLineIsGivenUpAndTheNextCallServed) {
  // An answer that the app sends a byte at a time, each well within the
  // bound, but all of it only long after: the bound is on the whole exchange.
  PeerReply drip{{}, 100};
  for (char byte : std::string(R"({"success":true,"data":{"todos":[]},"pad":"..........."})"
                               "\n"))
    drip.chunks.emplace_back(1, byte);
  constexpr std::size_t kSmallCap = 1 << 20;
  // Beyond what was read, a closing client's socket holds no more than this.
  constexpr std::size_t kBuffered = 16 << 20;
  struct Case {
    const char* name;
    PeerReply reply;
    wire::Bound bound;
    std::size_t cap;
  };
  const Case cases[] = {
      {"never answers", {{}, 0, true}, std::chrono::milliseconds(200), kAnswerCap},
      {"drips its answer", drip, std::chrono::seconds(1), kAnswerCap},
      // The cap ends it, long before the bound: the client stops reading.
      {"never ends its line",
       {{std::string(64 << 10, 'x')}, 0, false, false, true},
       std::chrono::seconds(60),
       kSmallCap},
  };
  Peer peer(kelvoSockPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The exchange with the case's bound and cap, as the binary's own.
    const Bridge bridge(appPathsFor(kelvoSockPath), [&](const RequestLine& request) {
      return socketExchange(kelvoSockPath, request, c.bound, c.cap);
    });
    const std::size_t connections = peer.connections(), sent = peer.bytesSent();
    peer.answer(c.reply);
    AppAnswer answer = bridge.callKelvo("list_todos", {});
    EXPECT_FALSE(answer);
    EXPECT_EQ(answer.reach.cause, Reach::Cause::reached);
    peer.answerLine(R"({"success":true})");
    EXPECT_EQ(bridge.callKelvo("list_todos", {}).object, params(R"({"success":true})"));
    EXPECT_EQ(peer.connections(), connections + 2);
    EXPECT_LE(peer.bytesSent() - sent, std::min(c.cap, std::size_t{1} << 30) + kBuffered);
  }
}

TEST(FailureMessages, ByErrnoOfTheRunningPlatform) {
  struct Case {
    int errnoValue;
    std::string message;
  };
  const Case cases[] = {
      {0, kAppUnusable},
      {EPERM, kAppBlocked},
      {EACCES, kAppBlocked},
      {ENOENT, kAppNotRunning},
      {ECONNREFUSED, kAppNotRunning},
      {ESRCH, composedFailure(ESRCH)},
      {ETIMEDOUT, composedFailure(ETIMEDOUT)},
      {EHOSTDOWN, composedFailure(EHOSTDOWN)},
      {ENAMETOOLONG, composedFailure(ENAMETOOLONG)},
      {-4, composedFailure(-4)},  // no errno at all: its number with the sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(KelvoMCPConnectFailure::message(c.errnoValue), c.message);
    EXPECT_EQ(KelvoMCPConnectFailure::message(Reach::connectFailure(c.errnoValue)), c.message);
  }
}

TEST(FailureMessages, TheServersOwnRefusalsNameWhatIsWrongAndWhere) {
  using Cause = Reach::Cause;
  struct Case {
    Reach reach;
    std::string message;
  };
  const Case cases[] = {
      {{Cause::reached, 0, PathFault::none, ""}, kAppUnusable},
      {{Cause::unsafeFolder, 0, PathFault::othersMayWrite, "/tmp/shared"}, othersMayWriteRefusal("/tmp/shared")},
      {{Cause::unsafeFolder, 0, PathFault::otherOwner, "/home/them"}, otherOwnerRefusal("/home/them")},
      {{Cause::unsafeFolder, 0, PathFault::otherOwnersLink, "/tmp/kelvo"}, otherOwnersLinkRefusal("/tmp/kelvo")},
      {{Cause::unsafeFolder, 0, PathFault::socketFolderIsLink, "/run/k"}, socketFolderIsLinkRefusal("/run/k")},
      {{Cause::otherUsersListener, 0, PathFault::none, "/tmp/k/app.sock"},
       otherUsersListenerRefusal("/tmp/k/app.sock")},
      // A path is any bytes; the text stays UTF-8 (the JSON-RPC line must be).
      {{Cause::unsafeFolder, 0, PathFault::othersMayWrite, "/tmp/\xff\xc0\xaf폴더"},
       othersMayWriteRefusal("/tmp/\uFFFD\uFFFD\uFFFD폴더")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(KelvoMCPConnectFailure::message(c.reach), c.message);
    EXPECT_EQ(connectionFailure(c.reach), (json::Array{json::Object{{"type", "text"}, {"text", c.message}}}));
  }
}

TEST(EndToEnd, ThroughTheStandInAndWithItStopped) {
  TempDir dir;
  std::string socket = dir.file("app.sock");
  Server server(socket);
  {
    Standin app(socket);
    EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
    EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work");
    ASSERT_TRUE(app.stop());
  }
  const char* calls[][2] = {
      {"kelvo_create_todo", R"({"title":"a"})"},
      {"kelvo_list_todos", "{}"},
      {"kelvo_list_projects", "{}"},
      {"kelvo_create_project", R"({"name":"n"})"},
      {"kelvo_update_todo", R"({"id":"x"})"},
      {"kelvo_complete_todo", R"({"title":"x"})"},
      {"kelvo_delete_todo", R"({"id":"x"})"},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})"},
      {"kelvo_surface", R"({"message":"m"})"},
      {"kelvo_surface_responses", "{}"},
  };
  for (auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    json::Value response = server.callTool(tool, arguments);
    EXPECT_EQ(response.at("result"),
              parse(R"({"content":[{"type":"text","text":")" + std::string(kAppNotRunning) + R"("}]})"));
  }
}

}  // namespace
}  // namespace kelvo::test
