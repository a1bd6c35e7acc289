// Lines against the framing of the real kelvo-mcp's stdin: a request split
// around the read size, lines of 100 MB that are not JSON or that the app
// must get whole, and input that ends mid-line. The next request is served
// after each, and only a line ended by a line feed is a message.
#include "json/read.h"
#include "support/hostile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using HostileFraming = Hostile;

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

TEST_F(HostileFraming, ARequestSplitAroundTheReadSizeIsServedWhole) {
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

TEST_F(HostileFraming, AHundredMegabyteLineThatIsNotJsonGetsNoResponse) {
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

using HostileWithStandin = WithStandin;

TEST_F(HostileWithStandin, AHundredMegabyteMemoReachesTheAppAndIsAnswered) {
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
       {initializeLine(1, "v") + "\n" + memoLine(2) + "\n" + memoLine(3)},
       {1, 2},
       1},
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
