// Decoding through the real kelvo-mcp, of the client's request lines and of
// the app's answers: every character comes out byte for byte wherever it
// falls against the decoder's boundaries, nesting stops at one depth on
// every path, zeros with exponents of any length are zeros, and a text whose
// value would take far more memory than its size is refused.
#include "json/read.h"
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::test {
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
/// An integer beyond 64 bits: a text that holds one is read by the
/// decoder's second parser, the one that reads every number's literal.
constexpr std::string_view kBigInteger = "99999999999999999999";

/// A piece of a string literal and what it decodes to.
struct Piece {
  const char* name;
  std::string_view literal;
  std::string_view decoded;
};

constexpr Piece kPieces[] = {
    {"2-byte character", "é", "é"}, {"3-byte character", "한", "한"},           {"4-byte character", "😀", "😀"},
    {"\\u escape", "\\u00e9", "é"}, {"surrogate pair", "\\ud83d\\ude00", "😀"}, {"short escape", "\\n", "\n"},
};

/// A string member as it stands in a text: the literal from its opening quote
/// to its closing one, and the string it decodes to.
struct StringMember {
  std::string literal, decoded;
};

/// The string whose literal starts at offset `start` of its text and puts
/// `piece` at offset `at` of the text, with 5000 bytes after it; `escaped`
/// begins it with an escape, so that the whole string is decoded escape by
/// escape.
StringMember stringWith(const Piece& piece, std::size_t start, std::size_t at, bool escaped) {
  StringMember s{"\"", ""};
  if (escaped) {
    s.literal += "\\t";
    s.decoded += '\t';
  }
  std::size_t fill = at - start - s.literal.size();
  s.literal += std::string(fill, 'a');
  s.decoded += std::string(fill, 'a');
  s.literal += piece.literal;
  s.decoded += piece.decoded;
  s.literal += std::string(5000, 'b') + "\"";
  s.decoded += std::string(5000, 'b');
  return s;
}

/// Every offset at which `piece` starts that cuts it, or has it begin or end
/// at `boundary`.
template <typename Check>
void aroundBoundary(const Piece& piece, std::size_t boundary, Check check) {
  for (std::size_t back = 0; back <= piece.literal.size(); ++back) {
    SCOPED_TRACE(std::string(piece.name) + " starting " + std::to_string(back) + " bytes before offset " +
                 std::to_string(boundary));
    check(boundary - back);
  }
}

/// The "message" of a JSON-RPC error line, read with Boost.JSON's own parser
/// rather than the server's.
std::string errorMessage(const std::optional<std::string>& line) {
  if (!line) return "(no answer)";
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(*line, ec);
  if (ec || !value.is_object()) return "(not JSON)";
  const boost::json::value* message = value.as_object().if_contains("error");
  if (!message || !message->is_object() || !message->as_object().if_contains("message")) return "(no error)";
  const boost::json::value& text = message->as_object().at("message");
  return text.is_string() ? std::string(text.as_string()) : "(no message)";
}

/// The text of a tool result line, read with Boost.JSON's own parser.
std::string toolTextOf(const std::optional<std::string>& line) {
  if (!line) return "(no answer)";
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(*line, ec);
  if (ec) return "(not JSON)";
  const boost::json::value* text = value.find_pointer("/result/content/0/text", ec);
  return text && text->is_string() ? std::string(text->as_string()) : "(no text)";
}

// A method name is echoed in the -32601 message: the decoded request line
// comes back whole. Both parsers, the escaped and the unescaped way through
// a string, and every cut of every kind of character around the text's first
// mebibyte, where a decoder that took its text a mebibyte at a time would cut.
TEST(DecodingRequests, CharactersComeThroughWholeWhereverTheyFall) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":)";
  for (bool exact : {false, true}) {
    for (bool escaped : {false, true}) {
      for (const Piece& piece : kPieces) {
        aroundBoundary(piece, kMiB, [&](std::size_t at) {
          StringMember method = stringWith(piece, head.size(), at, escaped);
          std::string line = head + method.literal;
          if (exact) line += ",\"n\":" + std::string(kBigInteger);
          server.write(line + "}\n");
          std::string message = errorMessage(server.readLine());
          ASSERT_EQ(message.size(), method.decoded.size() + 18)
              << (exact ? "exact" : "simdjson") << (escaped ? ", escaped" : "");
          EXPECT_TRUE(message == "method not found: " + method.decoded) << "the decoded method differs";
        });
      }
    }
  }
  EXPECT_EQ(server.finish(), "");
}

// The same small cuts, around the 4096 bytes in which the exact parser
// decodes an escaped string a piece at a time.
TEST(DecodingRequests, CharactersComeThroughWholeAroundEachEscapedPiece) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  const std::string head = R"({"jsonrpc":"2.0","id":1,"n":99999999999999999999,"method":)";
  for (const Piece& piece : kPieces) {
    for (std::size_t boundary : {4096u, 4097u, 8192u, 8193u}) {
      aroundBoundary(piece, head.size() + 1 + boundary, [&](std::size_t at) {
        StringMember method = stringWith(piece, head.size(), at, true);
        server.write(head + method.literal + "}\n");
        EXPECT_TRUE(errorMessage(server.readLine()) == "method not found: " + method.decoded);
      });
    }
  }
  EXPECT_EQ(server.finish(), "");
}

// The app's answer: the title it reports comes back in the update text.
class DecodingAnswers : public WithApp {};

TEST_F(DecodingAnswers, CharactersComeThroughWholeWhereverTheyFall) {
  const std::string head = R"({"success":true,"data":{"title":)";
  for (bool exact : {false, true}) {
    for (bool escaped : {false, true}) {
      for (const Piece& piece : kPieces) {
        aroundBoundary(piece, kMiB, [&](std::size_t at) {
          StringMember title = stringWith(piece, head.size(), at, escaped);
          std::string answer = head + title.literal + "}";
          if (exact) answer += ",\"n\":" + std::string(kBigInteger);
          peer.answerLine(answer + "}");
          server.write(
              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kelvo_update_todo","arguments":{"id":"x"}}})"
              "\n");
          std::string text = toolTextOf(server.readLine());
          ASSERT_EQ(text.size(), title.decoded.size() + std::string("✓ 수정: \"\"").size());
          EXPECT_TRUE(text == "✓ 수정: \"" + title.decoded + "\"") << "the decoded title differs";
        });
      }
    }
  }
}

/// The request line of an unknown method whose params nest `levels`
/// containers deep with the top-level object, `innermost` inside.
std::string nestedRequest(std::size_t levels, bool objects, std::string_view innermost, std::string_view more) {
  std::string open, close;
  std::size_t inner = innermost == "1" ? 0 : 1;  // an empty container counts as a level
  for (std::size_t i = 0; i + 1 + inner < levels; ++i) {
    open += objects ? R"({"a":)" : "[";
    close.insert(0, objects ? "}" : "]");
  }
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(levels) + std::string(more) + R"(,"method":"x","params":)" +
         open + std::string(innermost) + close + "}";
}

TEST(DecodingRequests, NestingStopsAt512LevelsWhateverIsInnermostOnEveryPath) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  // Texts too large for simdjson meet the exact parser as these do (json_test).
  const std::string exact = ",\"n\":" + std::string(kBigInteger);
  for (const std::string& more : {std::string(), exact}) {
    for (bool objects : {false, true}) {
      for (std::string_view innermost : {"1", "[]", "{}"}) {
        SCOPED_TRACE(std::string(objects ? "objects" : "arrays") + " around " + std::string(innermost) +
                     (more.empty() ? "" : ", exact"));
        // 513 levels get no answer: the answer that follows is the one to 512.
        server.write(nestedRequest(513, objects, innermost, more) + "\n" +
                     nestedRequest(512, objects, innermost, more) + "\n");
        json::Value response = parse(server.readLine().value_or("null"));
        ASSERT_TRUE(response.is_object());
        EXPECT_EQ(json::getInteger(response.as_object(), "id"), 512);
      }
    }
  }
  EXPECT_EQ(server.finish(), "");
}

TEST(DecodingRequests, AZeroWithAnExponentOfAnyLengthIsZero) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  const char* zeros[] = {"0e2147483648", "1e-2147483648", "0.0e5000000000", "-0e99999999999", "0e-2147483649"};
  for (const char* zero : zeros) {
    for (std::string more : {"", ",\"n\":99999999999999999999"}) {
      SCOPED_TRACE(std::string(zero) + more);
      json::Value response = server.call(R"({"jsonrpc":"2.0","id":)" + std::string(zero) + more +
                                         R"(,"method":"initialize","params":{"x":[)" + zero + "]}}");
      ASSERT_TRUE(response.is_object());
      EXPECT_EQ(json::getInteger(response.as_object(), "id"), 0);
      EXPECT_TRUE(json::getObject(response.as_object(), "result"));
    }
  }
  // Beyond the double range there is no number: no answer, as for any text that is not JSON.
  server.write(R"({"jsonrpc":"2.0","id":1e2147483648,"method":"initialize"})"
               "\n");
  EXPECT_EQ(json::getInteger(server.call(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})").as_object(), "id"), 2);
  EXPECT_EQ(server.finish(), "");
}

// simdjson's tree outgrows its share of the allowance on a line of a million
// values, and the exception that says so is caught and the line decoded the
// other way: the server answers it and goes on. A program whose exceptions
// come from one allocator and go back to another dies at that catch.
TEST(DecodingRequests, AnExceptionCaughtWhileDecodingLeavesTheServerServing) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  json::Value dense = server.call(R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + denseArray(kMiB) + "}");
  EXPECT_EQ(json::getInteger(dense.as_object(), "id"), 1);
  EXPECT_EQ(json::getInteger(server.call(R"({"jsonrpc":"2.0","id":2,"method":"x"})").as_object(), "id"), 2);
  EXPECT_EQ(server.finish(), "");
}

TEST(DecodingRequests, ALineWhoseValueWouldTakeFarMoreThanItsSizeIsRefused) {
  TempDir dir;
  Server server(dir.file("none.sock"));
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + denseArray(8 * kMiB) + "}\n");
  EXPECT_EQ(json::getInteger(server.call(R"({"jsonrpc":"2.0","id":2,"method":"x"})").as_object(), "id"), 2);
  // A small one of the same kind is answered.
  json::Value small = server.call(R"({"jsonrpc":"2.0","id":3,"method":"x","params":)" + denseArray(kMiB / 2) + "}");
  EXPECT_EQ(json::getInteger(small.as_object(), "id"), 3);
  EXPECT_EQ(server.finish(), "");
}

TEST_F(DecodingAnswers, AnAnswerWhoseValueWouldTakeFarMoreThanItsSizeIsUnusable) {
  peer.answerLine(R"({"success":true,"data":{"todos":[],"more":)" + denseArray(8 * kMiB) + "}}");
  EXPECT_EQ(server.toolText("kelvo_list_todos"), kAppUnusable);
  peer.answerLine(R"({"success":true,"data":{"todos":[],"more":)" + denseArray(kMiB / 2) + "}}");
  EXPECT_EQ(server.toolText("kelvo_list_todos"), "미완료 할 일 없음");
}

// Whether an answer is taken hangs on what it holds, not on the way it is
// decoded: the listing reads its answer in one pass, or as a tree when its
// "data" key is written with an escape, and kelvo_surface_responses always
// as a tree. A member of the same size is taken, or the answer refused, alike
// on all three, below and above the size where the one-pass reader hands
// over, and past simdjson's limit; after a refusal the next call is answered.
TEST_F(DecodingAnswers, AnAnswerIsTakenOrRefusedAlikeOnEveryPath) {
  const std::string head = R"({"success":true,"data":)", escapedHead = R"({"success":true,"d\u0061ta":)";
  for (double mib : {0.5, 1.0, 3.0, 6.0, 17.0}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of [1,1,1,...]");
    const std::string more = R"(,"more":)" + denseArray(static_cast<std::size_t>(mib * kMiB)) + "}";
    peer.answerLine(head + R"({"todos":[{"title":"a"}]})" + more);
    const std::string listed = server.toolText("kelvo_list_todos");
    peer.answerLine(escapedHead + R"({"todos":[{"title":"a"}]})" + more);
    EXPECT_EQ(server.toolText("kelvo_list_todos"), listed) << "as a tree";
    peer.answerLine(head + R"({"responses":[]})" + more);
    const bool taken = listed != kAppUnusable;
    EXPECT_EQ(server.toolText("kelvo_surface_responses") != kAppUnusable, taken) << "kelvo_surface_responses";
    if (taken) {
      EXPECT_EQ(listed, "미완료 1개\n\n📁 기타 · 1개\n  • a");
    }
  }
  // Many empty todos: the listing's own memory comes out of the same allowance.
  for (std::size_t count : {10000, 300000, 873813}) {
    SCOPED_TRACE(std::to_string(count) + " empty todos");
    std::string todos = R"({"todos":[{})";
    for (std::size_t i = 1; i < count; ++i) todos += ",{}";
    todos += "]}}";
    peer.answerLine(head + todos);
    const std::string listed = server.toolText("kelvo_list_todos");
    peer.answerLine(escapedHead + todos);
    EXPECT_EQ(server.toolText("kelvo_list_todos"), listed) << "as a tree";
    if (listed != kAppUnusable) {
      EXPECT_EQ(listed.rfind("미완료 " + std::to_string(count) + "개\n", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace kelvo::test
