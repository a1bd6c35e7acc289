// Hostile input through the real kelvo-mcp, on real pipes and a real Unix
// socket: lines nested a million deep, ill-formed UTF-8, NUL bytes, requests
// split around the read size, lines of 100 MB, token paths that lead
// elsewhere, apps that break off, reset, flood, stall or belong to another
// user, a client that stops reading, and input that ends mid-line.
// After each hostile input the next ordinary request must get exactly its own
// answer, stdout must hold nothing but JSON-RPC responses, and stderr nothing.
#include "bridge/client.h"
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev; macOS declares it in <sys/types.h>
#endif
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

const std::string kNul(1, '\0');
const std::string kMemoWritten = "\u2713 메모 작성: ";

std::string initializeLine(long id, std::string_view version) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) + R"("}})";
}

json::Value initializeResponse(long id, std::string_view version) {
  json::Object want = parse(R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},
      "serverInfo":{"name":"kelvo","version":"1.0.0"}}})").as_object();
  want["id"] = id;
  want["result"].as_object()["protocolVersion"] = version;
  return want;
}

std::string toolLine(long id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
}

std::string memoLine(long id, std::string_view title = "t") {
  return toolLine(id, "kelvo_create_memo", R"({"title":")" + std::string(title) + R"(","content":"c"})");
}

/// One stdout line, which must be a JSON-RPC message: an object with
/// "jsonrpc":"2.0", on one line with no raw NUL or CR in it.
json::Value asResponse(const std::string& line) {
  EXPECT_EQ(line.find(kNul), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  json::Value value = parse(line);
  EXPECT_TRUE(value.is_object() && json::getString(value.as_object(), "jsonrpc") == "2.0")
      << line.substr(0, 200);
  return value;
}

/// The ids of every line in `out`, each of which must be a response.
std::vector<long> responseIds(const std::string& out) {
  std::vector<long> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    json::Value response = asResponse(line);
    const json::Object* message = response.if_object();
    ids.push_back(message ? json::getInteger(*message, "id").value_or(-1) : -1);
  }
  return ids;
}

/// Writes `head`, then `chunk` `times` times, then `tail`: a huge line without
/// holding it in the test.
void writeHuge(Process& to, std::string_view head, std::string_view chunk, int times, std::string_view tail) {
  to.write(head);
  for (int i = 0; i < times; ++i) to.write(chunk);
  to.write(tail);
}

/// Byte sequences that are not UTF-8, each one of the ways a decoder can be lax.
struct Bytes {
  const char* name;
  std::string bytes;
};
const Bytes kIllFormedUtf8[] = {
    {"overlong '/' in two bytes", "\xC0\xAF"},
    {"overlong '/' in three bytes", "\xE0\x80\xAF"},
    {"overlong '/' in four bytes", "\xF0\x80\x80\xAF"},
    {"overlong NUL", "\xC0\x80"},
    {"lone high surrogate", "\xED\xA0\x80"},
    {"lone low surrogate", "\xED\xBF\xBF"},
    {"surrogate pair encoded as two", "\xED\xA0\xBD\xED\xB8\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"F5 lead byte", "\xF5\x80\x80\x80"},
    {"F8 lead byte", "\xF8\x88\x80\x80\x80"},
    {"FE", "\xFE"},
    {"FF", "\xFF"},
    {"lone continuation byte", "\x80"},
    {"three-byte sequence cut short", "\xE2\x82"},
    {"four-byte sequence cut short", "\xF0\x9F\x98"},
    {"lead byte before a quote", "\xC3"},
};

/// The first and last code points of each encoded length, and the ones beside
/// the surrogates: all must pass through unchanged.
const Bytes kWellFormedUtf8[] = {
    {"U+0080", "\xC2\x80"},       {"U+07FF", "\xDF\xBF"},         {"U+0800", "\xE0\xA0\x80"},
    {"U+D7FF", "\xED\x9F\xBF"},   {"U+E000", "\xEE\x80\x80"},     {"U+FFFF", "\xEF\xBF\xBF"},
    {"U+10000", "\xF0\x90\x80\x80"}, {"U+1F600", "\xF0\x9F\x98\x80"}, {"U+10FFFF", "\xF4\x8F\xBF\xBF"},
};

/// The real server and an in-test app; every test ends with end of input, after
/// which there must be no further output, an exit status of 0 and no stderr.
class Hostile : public WithApp {
 protected:
  long nextId_ = 1;

  void TearDown() override { EXPECT_EQ(server.finish().substr(0, 200), "") << "output that answers no request"; }

  json::Value nextResponse(int timeoutMs = 20000) {
    auto line = server.readLine(timeoutMs);
    if (!line) {
      ADD_FAILURE() << "no response";
      return nullptr;
    }
    return asResponse(*line);
  }

  /// An ordinary request whose own answer must be the next line out.
  void expectServed() {
    long id = nextId_++;
    std::string version = "probe-" + std::to_string(id);
    server.write(initializeLine(id, version) + "\n");
    EXPECT_EQ(nextResponse(), initializeResponse(id, version));
  }

  /// `line` must get no answer: the ordinary request after it is answered next.
  void expectDropped(std::string_view line) {
    server.write(std::string(line) + "\n");
    expectServed();
  }

  /// A tools/call; the text of its result, which must carry the request's id.
  std::string toolText(std::string_view tool, std::string_view arguments, int timeoutMs = 20000) {
    long id = nextId_++;
    server.write(toolLine(id, tool, arguments) + "\n");
    json::Value response = nextResponse(timeoutMs);
    if (const json::Object* message = response.if_object()) {
      EXPECT_EQ(json::getInteger(*message, "id"), id);
    }
    return textOf(response);
  }

  std::string memoText() { return toolText("kelvo_create_memo", R"({"title":"t","content":"c"})"); }
};

TEST_F(Hostile, NestingAMillionDeepGetsNoResponse) {
  constexpr std::size_t kDeep = 1'000'000;
  const std::string deepArrays = repeat("[", kDeep) + repeat("]", kDeep);
  const std::string deepMixed = repeat(R"([{"a":)", kDeep / 2) + "1" + repeat("}]", kDeep / 2);
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"arrays", deepArrays},
      {"objects", repeat(R"({"a":)", kDeep) + "1" + repeat("}", kDeep)},
      {"arrays and objects in turn", deepMixed},
      {"arrays never closed", repeat("[", kDeep)},
      {"objects never closed", repeat(R"({"a":)", kDeep)},
      {"the params of a request with an id",
       R"({"jsonrpc":"2.0","id":900,"method":"initialize","params":{"p":)" + deepMixed + "}}"},
      {"a tool argument", toolLine(901, "kelvo_create_memo", R"({"title":"t","content":"c","x":)" + deepArrays + "}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectDropped(c.line);
  }
  EXPECT_EQ(peer.connections(), 0u);
  EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
}

TEST_F(Hostile, IllFormedUtf8AnywhereInALineGetsNoResponse) {
  struct Place {
    const char* name;
    std::string (*line)(const std::string& bytes);
  };
  const Place places[] = {
      {"string value", [](const std::string& b) { return initializeLine(900, "v" + b); }},
      {"method name",
       [](const std::string& b) { return R"({"jsonrpc":"2.0","id":900,"method":"tools/list)" + b + R"("})"; }},
      {"key",
       [](const std::string& b) { return R"({"jsonrpc":"2.0","id":900,"method":"tools/list","k)" + b + R"(":1})"; }},
      {"string id",
       [](const std::string& b) { return R"({"jsonrpc":"2.0","id":"i)" + b + R"(","method":"initialize"})"; }},
      {"tool argument", [](const std::string& b) { return memoLine(900, "t" + b); }},
      {"tool argument key",
       [](const std::string& b) {
         return toolLine(900, "kelvo_create_memo", R"({"title":"t","content":"c","x)" + b + R"(":1})");
       }},
  };
  for (const Place& place : places)
    for (const Bytes& bad : kIllFormedUtf8) {
      SCOPED_TRACE(std::string(place.name) + ": " + bad.name);
      expectDropped(place.line(bad.bytes));
    }
  // Surrogate escapes that pair with nothing name no character either.
  for (const char* escape : {R"(\ud800)", R"(\udfff)", R"(\ud800\u0041)", R"(\udc00\ud800)"}) {
    SCOPED_TRACE(escape);
    expectDropped(memoLine(900, std::string("t") + escape));
  }
  EXPECT_EQ(peer.connections(), 0u);

  // A tool argument takes every well-formed boundary character, which reaches
  // the app as raw UTF-8 and comes back in the answer unchanged.
  for (const Bytes& good : kWellFormedUtf8) {
    SCOPED_TRACE(good.name);
    std::string title = "t" + good.bytes;
    EXPECT_EQ(toolText("kelvo_create_memo", R"({"title":")" + title + R"(","content":"c"})"),
              kMemoWritten + "\"" + title + "\"");
    EXPECT_NE(peer.requests().back().find("\"title\":\"" + title + "\""), std::string::npos);
  }
  expectServed();
}

TEST_F(Hostile, ATokenFileOfAnyBytesLeavesTheRequestOneValidLine) {
  struct Case {
    std::string name, file;
    std::optional<std::string> token;  // what the app must get; absent: no "token" member
  };
  std::vector<Case> cases;
  for (const Bytes& bad : kIllFormedUtf8) cases.push_back({bad.name, "tok" + bad.bytes + "\n", std::nullopt});
  cases.push_back({"NUL inside", "tok" + kNul + "en\n", "tok" + kNul + "en"});
  cases.push_back({"only NULs", kNul + kNul, kNul + kNul});  // NUL is no white space
  cases.push_back({"a line feed inside", "line one\nline two\n", "line one\nline two"});
  cases.push_back({"a second request line after a quote", "\"}\n{\"action\":\"delete_todo\"}\n",
                   "\"}\n{\"action\":\"delete_todo\"}"});
  cases.push_back({"JSON escapes as text", R"(\u0000\"\\)", R"(\u0000\"\\)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("mcp-token"), c.file);
    EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
    const std::string raw = peer.requests().back();
    EXPECT_EQ(raw.find('\n'), raw.size() - 1) << "the request is not exactly one line";
    EXPECT_EQ(raw.find(kNul), std::string::npos);
    json::Object want = parse(R"({"title":"t","content":"c","action":"create_memo"})").as_object();
    if (c.token) want["token"] = *c.token;
    EXPECT_EQ(peer.lastRequest(), want);  // decodes as strict JSON, so it is UTF-8
  }
  expectServed();
}

TEST_F(Hostile, ATokenPathThatIsNotTheUsersOwnSmallFileSendsNoTokenAndDoesNotStopTheServer) {
  // Nothing writes to a FIFO at the token path, so a read of the token that
  // waits for a writer never ends; /dev/zero never ends either. A link, a
  // file of another user and a large file are what someone who can write the
  // folder plants to have another file of the user's sent as the token (the
  // server's own environment, a key) or to stall every call. None holds a
  // token: the call goes on without one.
  const std::string tokenPath = dir.file("mcp-token");
  const std::string elsewhere = dir.file("elsewhere");
  writeFile(elsewhere, "stolen\n");
  struct Kind {
    const char* name;
    std::function<int()> make;  // 0, or the errno that kept it from being made
    const char* cannotSkip = nullptr;  // when set, a row that cannot be made is skipped with this reason
  };
  std::vector<Kind> kinds = {
      {"a FIFO", [&] { return mkfifo(tokenPath.c_str(), 0600) == 0 ? 0 : errno; }},
      {"a link to /dev/zero", [&] { return symlink("/dev/zero", tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a link to a file that holds a token", [&] { return symlink(elsewhere.c_str(), tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a link to the server's environment",
       [&] { return symlink("/proc/self/environ", tokenPath.c_str()) == 0 ? 0 : errno; }},
      {"a file of 5 KiB", [&] { writeFile(tokenPath, std::string(5 << 10, 't')); return 0; }},
      {"a device like /dev/zero",
       [&] { return mknod(tokenPath.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 ? 0 : errno; },
       "device nodes cannot be made here"},
      {"a file of another user",
       [&] {
         writeFile(tokenPath, "tok\n");
         return chown(tokenPath.c_str(), kOtherUser, kOtherUser) == 0 ? 0 : errno;
       },
       "files of another user can be made by root only"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    unlink(tokenPath.c_str());
    if (int error = kind.make(); error != 0 && kind.cannotSkip) {
      std::printf("[  SKIPPED ] %s: %s (%s)\n", kind.name, kind.cannotSkip, std::strerror(error));
      continue;
    } else {
      ASSERT_EQ(error, 0) << std::strerror(error);
    }
    long id = nextId_++;
    server.write(memoLine(id) + "\n");
    auto line = server.readLine(20000);
    if (!line) {
      ADD_FAILURE() << "no answer while the token path is " << kind.name;
      // A writer that comes and goes lets a server waiting in open() read an empty token.
      int fd = open(tokenPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      line = server.readLine(20000);
    }
    ASSERT_TRUE(line);
    json::Value response = asResponse(*line);
    EXPECT_EQ(response.at("id"), id);
    EXPECT_EQ(textOf(response), kMemoWritten + "\"t\"");
    EXPECT_EQ(peer.lastRequest(), parse(R"({"title":"t","content":"c","action":"create_memo"})").as_object());
  }
  unlink(tokenPath.c_str());
  writeFile(tokenPath, "tok\n");
  EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
  EXPECT_EQ(json::getString(peer.lastRequest(), "token"), "tok");
  expectServed();
}

TEST_F(Hostile, NulBytesRawGetNoResponseAndEscapedAreKeptAsText) {
  const std::string head = R"({"jsonrpc":"2.0","id":900,"method":"initialize")";
  for (const std::string& line : {
           kNul,
           kNul + initializeLine(900, "v"),
           initializeLine(900, "v") + kNul,
           head + kNul + "}",
           R"({"jsonrpc":"2.0",)" + kNul + R"("id":900,"method":"initialize"})",
           initializeLine(900, "v" + kNul),
           R"({"jsonrpc":"2.0","id":900,"method":"initialize)" + kNul + R"("})",
           head + R"(,"k)" + kNul + R"(":1})",
           memoLine(900, "a" + kNul + "b"),
       }) {
    SCOPED_TRACE(testing::PrintToString(line));
    expectDropped(line);
  }
  EXPECT_EQ(peer.connections(), 0u);

  // \u0000 is a character like any other: kept, and escaped again on the way out.
  server.write(R"({"jsonrpc":"2.0","id":901,"method":"tools/list\u0000"})" "\n");
  json::Object notFound = parse(R"({"jsonrpc":"2.0","id":901,"error":{"code":-32601}})").as_object();
  notFound["error"].as_object()["message"] = "method not found: tools/list" + kNul;
  EXPECT_EQ(nextResponse(), json::Value(notFound));

  server.write(initializeLine(902, R"(a\u0000b)") + "\n");
  EXPECT_EQ(nextResponse(), initializeResponse(902, "a" + kNul + "b"));

  server.write(R"({"jsonrpc":"2.0","id":903,"method":"initialize","\u0000":1,)"
               R"("params":{"protocolVersion":"v","\u0000":2}})" "\n");
  EXPECT_EQ(nextResponse(), initializeResponse(903, "v"));

  EXPECT_EQ(toolText("kelvo_create_memo", R"({"title":"a\u0000b","content":"\u0000"})"),
            kMemoWritten + "\"a" + kNul + "b\"");
  const std::string raw = peer.requests().back();
  EXPECT_EQ(raw.find(kNul), std::string::npos);
  EXPECT_EQ(json::getString(peer.lastRequest(), "title"), "a" + kNul + "b");
  EXPECT_EQ(json::getString(peer.lastRequest(), "content"), kNul);
  expectServed();
}

TEST_F(Hostile, ARequestSplitAroundTheReadSizeIsServedWhole) {
  // The server reads 4096 bytes at a time. The line is just over that, padded
  // with three-byte characters, so most cuts, and the read boundary, fall
  // inside a character; a second request follows in the same stream.
  std::string version;
  while (initializeLine(1000, version).size() <= 4096) version += "가";
  const std::string first = initializeLine(1000, version);
  const std::string stream = first + "\n" + initializeLine(1001, "next") + "\n";
  const std::size_t lf = first.size();
  std::vector<std::size_t> cuts{1, lf - 1, lf, lf + 1, lf + 2, stream.size() - 1};
  for (std::size_t cut = 4090; cut <= 4100; ++cut) cuts.push_back(cut);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("a line of " + std::to_string(lf) + " bytes, cut at " + std::to_string(cut));
    server.write(stream.substr(0, cut));
    ASSERT_TRUE(server.waitUntilStdinRead());  // so the parts come in separate reads
    server.write(stream.substr(cut));
    EXPECT_EQ(nextResponse(), initializeResponse(1000, version));
    EXPECT_EQ(nextResponse(), initializeResponse(1001, "next"));
  }
  expectServed();
}

TEST_F(Hostile, AHundredMegabyteLineThatIsNotJsonGetsNoResponse) {
  constexpr int kMegabytes = 100;
  std::string noise(1 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<char>(i * 7 % 256);
    if (noise[i] == '\n') noise[i] = '\r';
  }
  const std::string letters(1 << 20, 'a');
  const std::string request = R"({"jsonrpc":"2.0","id":900,"method":"initialize","params":{"protocolVersion":")";
  struct Case {
    const char* name;
    std::string head;
    const std::string& chunk;
    std::string tail;
  };
  const Case cases[] = {
      {"bytes of every value but line feed", "", noise, ""},
      // The parser has to read the whole string before it finds the bad byte.
      {"one string that goes bad at its last byte", request, letters, "\xFF\"}}"},
      {"a request with an unterminated string", request, letters, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeHuge(server, c.head, c.chunk, kMegabytes, c.tail + "\n");
    expectServed();
  }
  EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
}

TEST(HostileWithStandin, AHundredMegabyteMemoReachesTheAppAndIsAnswered) {
  TempDir dir;
  std::string socket = dir.file("app.sock");
  Standin app(socket);
  Server server(socket);
  // Escapes and multi-byte characters throughout, so the content is decoded
  // and written back out rather than copied through.
  const std::string unit = R"(메모 내용 \n\t\"따옴표\" \\ \/ \u00e9 \ud83d\ude00 😀 )";
  const std::string chunk = repeat(unit, (1 << 20) / unit.size());
  writeHuge(server,
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvo_create_memo",)"
            R"("arguments":{"title":"큰 메모","content":")",
            chunk, 100, "\"}}}\n");
  auto line = server.readLine(120000);
  ASSERT_TRUE(line);
  EXPECT_EQ(textOf(asResponse(*line)), kMemoWritten + "\"큰 메모\"");
  EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), "✓ 프로젝트 생성: \"Work\"");
  EXPECT_EQ(server.finish(), "");
  EXPECT_TRUE(app.stop());
}

TEST_F(Hostile, AppAnswersThatBreakOffOrResetGiveTheGuidance) {
#ifdef __linux__
  {
    // The peer's reset is a real one: a plain client's read after it fails.
    peer.answer(PeerReply{{"{\"success\":"}, 0, false, true});
    wire::Connection app = wire::Connection::to(*wire::unixAddress(socket), std::chrono::seconds(10));
    ASSERT_TRUE(app.open());
    ASSERT_EQ(app.send("{}\n"), 0);
    char buffer[64];
    EXPECT_EQ(recv(app.fd(), buffer, sizeof buffer, 0), 11);
    EXPECT_EQ(recv(app.fd(), buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
  }
#endif
  const std::string written = kMemoWritten + "\"t\"";
  struct Case {
    const char* name;
    PeerReply reply;
    std::string text;
  };
  const Case cases[] = {
      {"closes without a byte", {{}}, kAppUnusable},
      {"closes mid-answer", {{R"({"success":true,"da)"}}, kAppUnusable},
      {"closes inside a character", {{"{\"success\":true,\"x\":\"\xEA\xB0"}}, kAppUnusable},
      {"closes mid-answer after a part was read", {.chunks = {R"({"success")", ":"}, .readApart = true}, kAppUnusable},
      {"resets before answering", {{}, 0, false, true}, kAppUnusable},
      {"resets mid-answer", {{R"({"success":tr)"}, 0, false, true}, kAppUnusable},
      // What came before the reset is the answer, as with a close.
      {"resets after a whole answer without line feed", {{R"({"success":true})"}, 0, false, true}, written},
      {"resets after a whole answer line", {{"{\"success\":true}\n"}, 0, false, true}, written},
      {"answers a million deep", {{repeat(R"({"success":true,"a":)", 1'000'000) + "\n"}}, kAppUnusable},
      {"answers with NUL bytes", {{"{\"success\":true}" + kNul + "\n"}}, kAppUnusable},
      {"answers an object then more on the same line", {{"{\"success\":true}{}\n"}}, kAppUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.answer(c.reply);
    EXPECT_EQ(memoText(), c.text);
    expectServed();
  }
  peer.answer(PeerReply{{"{\"success\":true}\n"}});
  EXPECT_EQ(memoText(), written);
}

TEST_F(Hostile, AFiftyMegabyteAnswerIsDecodedOrGivesTheGuidance) {
  const std::string unit = "가x";
  constexpr std::size_t kUnits = (50 << 20) / 4;
  auto isFiller = [&](std::string_view text) {
    if (text.size() != kUnits * unit.size()) return false;
    for (std::size_t at = 0; at < text.size(); at += unit.size())
      if (text.compare(at, unit.size(), unit) != 0) return false;
    return true;
  };
  struct Case {
    const char* name;
    const char* tool;
    std::string head, tail;
    std::optional<std::string> text;  // absent: the filler itself
  };
  const Case cases[] = {
      {"one object in one line", "kelvo_create_memo", R"({"success":true,"pad":")", "\"}\n", kMemoWritten + "\"t\""},
      {"a project name, relayed whole", "kelvo_list_projects", R"({"success":true,"data":{"projects":[{"name":")",
       "\"}]}}\n", std::nullopt},
      {"no line feed, then close", "kelvo_create_memo", R"({"success":true,"pad":")", "\"}", kMemoWritten + "\"t\""},
      {"an unterminated string", "kelvo_create_memo", R"({"success":true,"pad":")", "\n", kAppUnusable},
      {"a bad byte at the end", "kelvo_create_memo", R"({"success":true,"pad":")", "\xFF\"}\n", kAppUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PeerReply big;
      std::string& answer = big.chunks.emplace_back();
      answer.reserve(c.head.size() + kUnits * unit.size() + c.tail.size());
      answer += c.head;
      appendRepeated(answer, unit, kUnits);
      answer += c.tail;
      peer.answer(std::move(big));
    }
    std::string arguments = std::string(c.tool) == "kelvo_create_memo" ? R"({"title":"t","content":"c"})" : "{}";
    std::string text = toolText(c.tool, arguments, 60000);
    if (c.text) {
      EXPECT_EQ(text.substr(0, 200), *c.text);
    } else {
      EXPECT_TRUE(isFiller(text)) << text.size() << " bytes";
    }
    peer.answer(PeerReply{{"{\"success\":true}\n"}});  // frees the big reply
    expectServed();
  }
}

TEST_F(Hostile, AnAppThatNeverAnswersOrNeverEndsItsLineIsGivenUpAndTheQueuedRequestsServed) {
  // An endless line is given up at the answer cap (or at the bound, if that
  // comes first): the server stops reading, so the app can write no more
  // than the cap and what the socket holds.
  const std::size_t kMostRead = kAnswerCap + (16 << 20);
  struct Case {
    const char* name;
    PeerReply reply;
  };
  const Case cases[] = {
      {"never answers", {{}, 0, true}},
      {"never ends its line", {{std::string(64 << 10, 'x')}, 0, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = peer.bytesSent();
    peer.answer(c.reply);
    long id = nextId_++;
    // The next request is already waiting on stdin while the call hangs.
    server.write(memoLine(id) + "\n" + initializeLine(id + 1, "queued") + "\n");
    json::Value guidance = nextResponse(30000);
    EXPECT_EQ(guidance.at("id"), id);
    EXPECT_EQ(textOf(guidance), kAppUnusable);
    EXPECT_EQ(nextResponse(), initializeResponse(id + 1, "queued"));
    nextId_++;
    peer.answer(PeerReply{{"{\"success\":true}\n"}});
    EXPECT_EQ(memoText(), kMemoWritten + "\"t\"");
    EXPECT_LE(peer.bytesSent() - sent, kMostRead);
  }
}

TEST(HostileNeighbour, ASocketThatAnotherUsersProgramHoldsIsSentNothing) {
  // Someone who could write the socket's folder listens at the path: the
  // request, with the token and the user's memo, must not reach them.
  std::string why;
  if (!canListenAs(kOtherUser, why)) GTEST_SKIP() << why;
  TempDir dir;
  writeFile(dir.file("mcp-token"), "tok\n");
  Peer neighbour(dir.file("app.sock"), kOtherUser);
  Server server(dir.file("app.sock"));
  EXPECT_EQ(server.toolText("kelvo_create_memo", R"({"title":"t","content":"private"})"),
            otherUsersListenerRefusal(dir.file("app.sock")));
  EXPECT_EQ(neighbour.requestsOnceThereAre(1), std::vector<std::string>{""}) << "connected, and sent not a byte";
  EXPECT_EQ(server.finish(), "");

  // The stand-in's decide carries the same token and checks the same way.
  Finished decide = runStandin({"decide", "--socket", dir.file("app.sock"), "s-1", "approve"});
  EXPECT_EQ(decide.exitCode, 1) << decide.err;
  EXPECT_NE(decide.err.find("another user"), std::string::npos) << decide.err;
  EXPECT_EQ(neighbour.requestsOnceThereAre(2), (std::vector<std::string>{"", ""}));
}

TEST(HostileNeighbour, ASocketPathInAFolderOthersCouldChangeIsSentNothing) {
  // The peer check lets through any socket of the user's own, so a link put
  // in a folder others may write, to another service of the user's, would be
  // handed the memo. The folder the path names (the working folder for a bare
  // name) must be a real directory of the user's that nobody else may write
  // to, and so must every folder above it (but a sticky one of root's); what
  // is in it, a link to a socket elsewhere included, is used as it is, and the
  // token is read beside the path as given, not beside the target. Each
  // refusal names the folder; a path that cannot be followed is no refusal.
  TempDir dir;
  Peer other(dir.file("other.sock"));  // the user's other service, in a private folder
  writeFile(dir.file("mcp-token"), "beside the target\n");
  writeFile(dir.file("file"), "a regular file\n");
  const std::string served = kMemoWritten + "\"t\"";
  struct Case {
    const char* name;
    const char* folder;  // the socket's folder in `dir`, made with a link to other.sock in it
    mode_t mode;         // 0: not made
    const char* linkTo;  // the folder is a link to this folder of `dir` instead
    bool bareName;       // the path is "app.sock", in the folder as working directory
    std::string text;
  };
  const Case cases[] = {
      {"shared with the sticky bit, like /tmp", "shared", 01777, nullptr, false, othersMayWriteRefusal(dir.file("shared"))},
      {"writable by its group", "group", 0770, nullptr, false, othersMayWriteRefusal(dir.file("group"))},
      {"writable by others", "others", 0703, nullptr, false, othersMayWriteRefusal(dir.file("others"))},
      {"private", "private", 0700, nullptr, false, served},
      {"a link to a private folder", "linked", 0, "private", false, socketFolderIsLinkRefusal(dir.file("linked"))},
      {"private, in a folder others may write to", "open/inner", 0700, nullptr, false,
       othersMayWriteRefusal(dir.file("open"))},
      {"missing", "missing", 0, nullptr, false, kAppNotRunning},
      {"a regular file",  "file", 0, nullptr, false,
       "⚠️ Kelvo에 연결하지 못했습니다 (오류 20: Not a directory). Kelvo가 실행 중이면 앱을 ⌘Q 로 껐다 다시 켜 보세요."},
      {"private, as the working folder of a bare name", "here", 0700, nullptr, true, served},
      {"writable by its group, as the working folder of a bare name", "there", 0770, nullptr, true,
       othersMayWriteRefusal(dir.file("there"))},
  };
  ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);  // whatever the umask
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file(c.folder);
    if (c.mode) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(symlink(dir.file("other.sock").c_str(), (folder + "/app.sock").c_str()), 0);
      writeFile(folder + "/mcp-token", "beside the path\n");
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    }
    if (c.linkTo) {
      ASSERT_EQ(symlink(dir.file(c.linkTo).c_str(), folder.c_str()), 0);
    }
    const std::size_t before = other.connections();
    Server server(c.bareName ? "app.sock" : folder + "/app.sock", {}, ChildPipes::blocking,
                  c.bareName ? folder : "");
    EXPECT_EQ(server.toolText("kelvo_create_memo", R"({"title":"t","content":"private"})"), c.text);
    EXPECT_EQ(server.finish(), "");
    if (c.text != served) {
      EXPECT_EQ(other.connections(), before) << "not even a connect";
      continue;
    }
    EXPECT_EQ(other.connections(), before + 1);
    // A bare name has no folder to read the token beside: it is looked for at
    // "/mcp-token", which the test has not written.
    EXPECT_EQ(json::getString(other.lastRequest(), "token"),
              c.bareName ? std::nullopt : std::optional<std::string_view>("beside the path"));
  }
}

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

TEST(HostileEndOfInput, APartialLastLineIsNeitherHandledNorAnswered) {
  // Only a line ended by a line feed is a message: the bytes after the last
  // line feed are dropped at end of input, even when they are a whole request,
  // and the app never sees them. A request in flight when input ends is still
  // answered. The exit status is 0 either way.
  const std::string longMemo =
      toolLine(1, "kelvo_create_memo", R"({"title":"t","content":")" + std::string(10000, 'c') + R"("})");
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<long> answered;
    std::size_t appCalls;
  };
  const Case cases[] = {
      {"a whole tool call without its line feed", {memoLine(1)}, {}, 0},
      {"a whole request ending in CR", {initializeLine(1, "v") + "\r"}, {}, 0},
      {"a partial line over several reads", {longMemo.substr(0, 5000), longMemo.substr(5000, 4000)}, {}, 0},
      {"whole lines, then a partial one",
       {initializeLine(1, "v") + "\n" + memoLine(2) + "\n" + memoLine(3)}, {1, 2}, 1},
      {"a tool call, then end of input at once", {memoLine(1) + "\n"}, {1}, 1},
      {"a hostile line, then a partial one", {std::string(100000, '[') + "\n" + memoLine(1)}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("mcp-token"), "tok\n");
    Peer peer(dir.file("app.sock"));
    Server server(dir.file("app.sock"));
    for (const std::string& bytes : c.writes) {  // each write comes in reads of its own
      server.write(bytes);
      ASSERT_TRUE(server.waitUntilStdinRead());
    }
    EXPECT_EQ(responseIds(server.finish()), c.answered);
    EXPECT_EQ(peer.connections(), c.appCalls);
  }
}

}  // namespace
}  // namespace kelvo::test
