// The real kelvo-mcp on its pipes where a transcript of lines cannot say it:
// framing across reads, line ends and junk, the whole catalogue, the raw
// output bytes, non-blocking stdio, a memory limit and start-up. The method
// dispatch, the initialize handshake and the id rule are transcripts in
// tests/transcripts/.
#include "json/decode.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace kelvo::test {
namespace {

class Stdio : public ::testing::Test {
 protected:
  TempDir dir;
  Server server{dir.file("app.sock")};

  /// Ends the session and returns every response line the server still wrote.
  std::vector<json::Value> finish() {
    std::vector<json::Value> responses;
    std::istringstream out(server.finish());
    for (std::string line; std::getline(out, line);) responses.push_back(parse(line));
    return responses;
  }
};

json::Value ids(const std::vector<json::Value>& responses) {
  json::Array out;
  for (const auto& r : responses) {
    const json::Value* id = r.as_object().if_contains("id");
    out.push_back(id ? *id : json::Value("<none>"));
  }
  return out;
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

json::Value catalogueFixture() {
  std::ifstream in(std::string(KELVO_FIXTURES) + "/tools.json");
  std::stringstream fixture;
  fixture << in.rdbuf();
  return parse(fixture.str());
}

TEST_F(Stdio, FramingAcrossWritesLinesAndJunk) {
  server.write(ping(1) + "\n" + ping(2) + "\n");  // two in one write
  std::string split = ping(3);
  // One message over several reads: each piece is taken before the next is written.
  for (std::string piece : {split.substr(0, 10), split.substr(10, 5), split.substr(15) + "\n"}) {
    server.write(piece);
    ASSERT_TRUE(server.waitUntilStdinRead());
  }
  server.write(ping(4) + "\r\n");  // CRLF
  server.write("\n\n   \n\t\r\n");             // empty and blank lines
  std::string padded = R"({"jsonrpc":"2.0","pad":")" + std::string(10000, 'p') + R"(","id":5,"method":"ping"})";
  server.write(padded + "\n");  // longer than one read
  for (const char* junk : {"not json", "{\"id\":6,", "[{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}]", "7",
                           "\"str\"", "null", "{\"id\":6}{\"id\":6}"})
    server.write(std::string(junk) + "\n");
  server.write(std::string(100000, '[') + "\n");  // deep nesting: dropped, no crash
  server.write(ping(8) + "\n");
  server.write(ping(9));  // unterminated last line: never handled
  EXPECT_EQ(ids(finish()), parse("[1,2,3,4,5,8]"));
}

TEST_F(Stdio, ToolsListIsTheWholeCatalogueEveryTime) {
  json::Value want = catalogueFixture();
  for (const char* request : {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                              R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})"}) {
    json::Value response = server.call(request);
    EXPECT_EQ(response.at("result"), want);
  }
}

TEST_F(Stdio, OutputIsRawUtf8OneLinePerMessage) {
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
               "\n");
  server.write(R"({"id":2,"method":"한국어\n/슬래시"})"
               "\n");
  std::string out = server.finish();
  EXPECT_NE(out.find("할 일을 추가합니다"), std::string::npos);  // raw, not \u escapes
  EXPECT_EQ(out.find("\\u"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

// Some clients hand over pipes they opened non-blocking. The flag belongs to
// the open pipe end, which the server shares with the client, so the server
// meets EAGAIN on both streams and must wait for them rather than give up.
class NonBlockingStdio : public ::testing::Test {
 protected:
  TempDir dir;
  Server server{dir.file("app.sock"), {}, ChildPipes::nonBlocking};
};

TEST_F(NonBlockingStdio, ASlowReaderGetsEveryLineWholeOnceAndInOrder) {
  constexpr int kRequests = 50;
  std::string requests;
  for (int id = 1; id <= kRequests; ++id)
    requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/list"})"
                "\n";
  server.write(requests);
  // The answers (the whole catalogue each) fill the pipe before the reader
  // comes: the server is left waiting for room in it. Its stdin holds nothing
  // more once it has taken all requests, so a wait after its first answer is
  // a wait on stdout.
  ASSERT_TRUE(server.waitUntil([&] { return server.stdoutUnread() > 0 && server.isBlocked(); },
                               "the server waits with answers in the pipe"));
  const std::size_t held = server.stdoutUnread();
  const json::Value catalogue = catalogueFixture();
  json::Array got;
  // A slow reader: it reads on only once the server is stuck again, on a full
  // pipe or, after the last answer, on an empty stdin.
  while (server.waitUntilBlocked()) {
    auto line = server.readLine(5000);
    if (!line) break;
    if (got.empty()) {
      ASSERT_LT(held, kRequests * (line->size() + 1)) << "the pipe held every answer: the server never waited";
    }
    auto response = json::decodeObject(*line);
    ASSERT_TRUE(response) << "line " << got.size() + 1 << " is cut or glued: " << line->substr(0, 100) << "...";
    EXPECT_EQ(response->if_contains("result") ? response->at("result") : json::Value(), catalogue);
    const json::Value* id = response->if_contains("id");
    got.push_back(id ? *id : json::Value("<none>"));
    if (got.size() == kRequests) break;
  }
  json::Array want;
  for (int id = 1; id <= kRequests; ++id) want.push_back(id);
  EXPECT_EQ(got, want);
  EXPECT_EQ(server.finish(), "");
}

TEST_F(NonBlockingStdio, InputThatComesLaterIsStillServed) {
  // The server finds stdin empty first: its read fails with EAGAIN, and it waits in poll().
  ASSERT_TRUE(server.waitUntilBlocked());
  json::Value response = server.call(ping(1));
  ASSERT_TRUE(response.is_object());
  EXPECT_EQ(response.as_object().if_contains("id") ? *response.as_object().if_contains("id") : json::Value(), 1);
  EXPECT_EQ(server.finish(), "");
}

TEST(Memory, ALineTooLongToHoldIsDroppedAndTheNextIsServed) {
#ifdef KELVO_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit cannot coexist with the sanitizer's shadow memory";
#endif
  const std::string limit = "ulimit -v 262144";
  // macOS refuses to limit the address space.
  if (runCommand({"/bin/sh", "-c", limit + " 2>/dev/null"}).exitCode != 0)
    GTEST_SKIP() << "skipped: this system does not accept `" << limit << "`";
  // The limit is then the emulator's, which maps the program into the same
  // space: qemu fails to map it now and then, before the server runs at all.
  if (programsRunUnderRunner()) GTEST_SKIP() << "skipped: the server runs under KELVO_TEST_RUNNER";
  TempDir dir;
  std::vector<std::string> command{"/bin/sh", "-c", limit + " && exec \"$0\" \"$@\""};
  for (std::string& word : programCommand("kelvo-mcp")) command.push_back(std::move(word));
  Process server(command, baseEnvironment({{"KELVO_MCP_SOCKET", dir.file("app.sock")}}));
  std::string chunk(1 << 20, 'x');
  server.write(R"({"jsonrpc":"2.0","id":0,"method":"ping","pad":")");
  for (int i = 0; i < 400; ++i) server.write(chunk);  // 400 MB: more than the process may hold
  server.write("\"}\n" + ping(1) + "\n");
  auto line = server.readLine(60000);
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line).at("id"), 1);
  server.closeStdin();
  int status = server.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StartUp, EndOfInputAtOnceWritesNothingAndTouchesNoFile) {
  TempDir dir;
  TempDir home;
  // Neither the socket's directory nor the container path under HOME may be created or read.
  Server server(dir.file("sub/app.sock"), {{"HOME", home.path()}});
  EXPECT_EQ(server.finish(), "");
  struct stat st;
  EXPECT_NE(stat(dir.file("sub").c_str(), &st), 0);
  EXPECT_NE(stat(home.file("Library").c_str(), &st), 0);
}

}  // namespace
}  // namespace kelvo::test
