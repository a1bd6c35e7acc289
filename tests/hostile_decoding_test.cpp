// Request lines that no decoder may take, through the real kelvo-mcp: nesting
// a million deep, ill-formed UTF-8 anywhere in a line, and raw NUL bytes. Each
// gets no answer and reaches no app; the next request is served. Escaped NULs
// and every well-formed boundary character are taken as text.
#include "json/read.h"
#include "support/hostile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kelvo::test {
namespace {

using HostileDecoding = Hostile;

/// The first and last code points of each encoded length, and the ones beside
/// the surrogates: all must pass through unchanged.
const Bytes kWellFormedUtf8[] = {
    {"U+0080", "\xC2\x80"},          {"U+07FF", "\xDF\xBF"},          {"U+0800", "\xE0\xA0\x80"},
    {"U+D7FF", "\xED\x9F\xBF"},      {"U+E000", "\xEE\x80\x80"},      {"U+FFFF", "\xEF\xBF\xBF"},
    {"U+10000", "\xF0\x90\x80\x80"}, {"U+1F600", "\xF0\x9F\x98\x80"}, {"U+10FFFF", "\xF4\x8F\xBF\xBF"},
};

TEST_F(HostileDecoding, NestingAMillionDeepGetsNoResponse) {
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

TEST_F(HostileDecoding, IllFormedUtf8AnywhereInALineGetsNoResponse) {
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

TEST_F(HostileDecoding, NulBytesRawGetNoResponseAndEscapedAreKeptAsText) {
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
  server.write(R"({"jsonrpc":"2.0","id":901,"method":"tools/list\u0000"})"
               "\n");
  json::Object notFound = parse(R"({"jsonrpc":"2.0","id":901,"error":{"code":-32601}})").as_object();
  notFound["error"].as_object()["message"] = "method not found: tools/list" + kNul;
  EXPECT_EQ(nextResponse(), json::Value(notFound));

  server.write(initializeLine(902, R"(a\u0000b)") + "\n");
  EXPECT_EQ(nextResponse(), initializeResponse(902, "a" + kNul + "b"));

  server.write(R"({"jsonrpc":"2.0","id":903,"method":"initialize","\u0000":1,)"
               R"("params":{"protocolVersion":"v","\u0000":2}})"
               "\n");
  EXPECT_EQ(nextResponse(), initializeResponse(903, "v"));

  EXPECT_EQ(toolText("kelvo_create_memo", R"({"title":"a\u0000b","content":"\u0000"})"),
            kMemoWritten + "\"a" + kNul + "b\"");
  const std::string raw = peer.requests().back();
  EXPECT_EQ(raw.find(kNul), std::string::npos);
  EXPECT_EQ(json::getString(peer.lastRequest(), "title"), "a" + kNul + "b");
  EXPECT_EQ(json::getString(peer.lastRequest(), "content"), kNul);
  expectServed();
}

}  // namespace
}  // namespace kelvo::test
