// The text of the todo listing, and the handler's reading of the app's answer.
#include "json/decode.h"
#include "json/document.h"
#include "json/read.h"
#include "tools/todo_list.h"

#include "bridge/client.h"
#include "protocol/catalogue.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using support::linesOf;

constexpr int kSeoul = 9 * 3600;

json::Array todosFrom(std::string_view jsonText) {
  json::Decoded value = json::decodeContainer(jsonText);
  EXPECT_TRUE(value && value.root().is_array()) << jsonText;
  return value && value.root().is_array() ? json::copyOf(value.root().get_array()) : json::Array{};
}

/// The listing of the todos of `jsonText`, an array of todo objects, as the
/// handler renders the rows of a decoded answer.
std::string render(std::string_view jsonText, std::string_view today = "2026-05-29", int zone = kSeoul) {
  listing::Allowance unbounded(std::numeric_limits<std::size_t>::max());
  return renderTodoList(rowsOf(todosFrom(jsonText)), today, fixedOffsetZone(zone), false, unbounded).value_or("");
}

// Header lines of the blocks, in order.
std::vector<std::string> headersOf(const std::string& text) {
  std::vector<std::string> headers;
  for (const std::string& line : linesOf(text))
    if (line.rfind("📁 ", 0) == 0) headers.push_back(line);
  return headers;
}

TEST(TodoList, WorkedExample) {
  const std::string text = render(R"([
    {"id": "c41f07ab2e", "title": "Write report", "project": "Work", "dueDate": "2026-06-02"},
    {"id": "d9a3e6f01c", "title": "Renew passport", "project": "Work", "dueDate": "2026-05-27"},
    {"id": "e5b28c7d4a", "title": "Buy milk", "dueDate": "2026-05-29"},
    {"id": "f0e1d2c3b4", "title": "Plan trip", "project": "Home"},
    {"title": "Call bank"}
  ])");
  const std::vector<std::string> want = {
      "미완료 5개",
      "",
      "📁 Work · 2개",
      "  • [d9a3e6f0] Renew passport · 05-27 ⏰",
      "  • [c41f07ab] Write report · ~06-02",
      "",
      "📁 기타 · 2개",
      "  • [e5b28c7d] Buy milk · 오늘 🔴",
      "  • Call bank",
      "",
      "📁 Home · 1개",
      "  • [f0e1d2c3] Plan trip",
  };
  EXPECT_EQ(linesOf(text), want);
  EXPECT_NE(text.back(), '\n');
  // The marks, code point for code point.
  EXPECT_EQ(linesOf(text)[2], "\U0001F4C1 Work \u00B7 2\uAC1C");
  EXPECT_EQ(linesOf(text)[4], "  \u2022 [c41f07ab] Write report \u00B7 ~06-02");
}

// One todo alone: the whole text, so the exact item line shows.
TEST(TodoList, ItemLineShapes) {
  struct Case {
    std::string todo;
    std::string want;  // the item line
  };
  const Case cases[] = {
      {R"({"title": "Call bank"})", "  • Call bank"},
      {R"({"id": "", "title": "Call bank"})", "  • Call bank"},
      {R"({"id": "abc", "title": "Call bank"})", "  • [abc] Call bank"},
      {R"({"id": "12345678", "title": "t"})", "  • [12345678] t"},
      {R"({"id": "123456789", "title": "t"})", "  • [12345678] t"},
      {R"({"id": "abc", "dueDate": "2026-06-02"})", "  • [abc]  · ~06-02"},
      {R"({"dueDate": "2026-06-02"})", "  •  · ~06-02"},
      {R"({})", "  • "},
      // Fields that are not strings count as empty text.
      {R"({"id": 12345, "title": null, "dueDate": 20260529, "project": true})", "  • "},
      {R"({"id": ["a"], "title": {"t": 1}, "dueDate": false})", "  • "},
      // Ids are cut to eight user-perceived characters, not bytes or code points.
      {R"({"id": "가나다라마바사아자차", "title": "t"})", "  • [가나다라마바사아] t"},
      {"{\"id\": \"\u1100\u1161\u1102\u1161\u1103\u1161\u1105\u1161\u1106\u1161\u1107\u1161\u1109\u1161\u110B\u1161"
       "\u110C\u1161\", \"title\": \"t\"}",
       "  • [\u1100\u1161\u1102\u1161\u1103\u1161\u1105\u1161\u1106\u1161\u1107\u1161\u1109\u1161\u110B\u1161] t"},
      {R"({"id": "👍🏽👍🏿👋🏻👋🏼🙏🏾🙏🏽👍🏻👍🏼👍🏾", "title": "t"})", "  • [👍🏽👍🏿👋🏻👋🏼🙏🏾🙏🏽👍🏻👍🏼] t"},
      {R"({"id": "👨‍👩‍👧‍👦👩‍❤️‍👨🏳️‍🌈👨‍👩‍👧‍👦👩‍❤️‍👨🏳️‍🌈👨‍👩‍👧‍👦👩‍❤️‍👨🏳️‍🌈", "title": "t"})",
       "  • [👨‍👩‍👧‍👦👩‍❤️‍👨🏳️‍🌈👨‍👩‍👧‍👦👩‍❤️‍👨🏳️‍🌈👨‍👩‍👧‍👦👩‍❤️‍👨] t"},
      {R"({"id": "🇰🇷🇯🇵🇺🇸🇫🇷🇩🇪🇮🇹🇪🇸🇬🇧🇨🇦", "title": "t"})", "  • [🇰🇷🇯🇵🇺🇸🇫🇷🇩🇪🇮🇹🇪🇸🇬🇧] t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.todo);
    EXPECT_EQ(render("[" + c.todo + "]"), "미완료 1개\n\n📁 기타 · 1개\n" + c.want);
  }
}

TEST(TodoList, CatchAllGroupTakesMissingEmptyNonStringAndItsOwnName) {
  const std::string text = render(R"([
    {"title": "A", "project": "기타"},
    {"title": "B"},
    {"title": "C", "project": ""},
    {"title": "D", "project": 7},
    {"title": "E", "project": "Work"}
  ])");
  EXPECT_EQ(text,
            "미완료 5개\n\n"
            "📁 Work · 1개\n  • E\n\n"
            "📁 기타 · 4개\n  • A\n  • B\n  • C\n  • D");
}

TEST(TodoList, GroupsOrderByEarliestDayThenName) {
  const std::string text = render(R"([
    {"title": "z1", "project": "Zeta", "dueDate": "2026-07-01"},
    {"title": "o1"},
    {"title": "z2", "project": "Zeta", "dueDate": "2026-05-01"},
    {"title": "w1", "project": "Work", "dueDate": "2026-06-01"},
    {"title": "o2", "dueDate": "2026-06-01"},
    {"title": "a1", "project": "Apple", "dueDate": "2026-06-01T10:00:00+09:00"},
    {"title": "n1", "project": "Nodate"},
    {"title": "b1", "project": "Beta"},
    {"title": "s1", "project": "Someday", "dueDate": "someday"}
  ])");
  // Zeta has the earliest day; Apple, Work and 기타 share 2026-06-01 and stand
  // in name order (Hangul after Latin); groups without dates follow in name
  // order; a key of letters orders after the no-date key.
  EXPECT_EQ(headersOf(text), (std::vector<std::string>{
                                 "📁 Zeta · 2개",
                                 "📁 Apple · 1개",
                                 "📁 Work · 1개",
                                 "📁 기타 · 2개",
                                 "📁 Beta · 1개",
                                 "📁 Nodate · 1개",
                                 "📁 Someday · 1개",
                             }));
}

TEST(TodoList, TodosOrderByDayKeyStably) {
  // Same day, different times: the app's order stands. Only the day counts.
  const std::string text = render(R"([
    {"title": "late", "dueDate": "2026-06-01T23:00:00+09:00"},
    {"title": "none1"},
    {"title": "plain", "dueDate": "2026-06-01"},
    {"title": "early", "dueDate": "2026-06-01T01:00:00+09:00"},
    {"title": "before", "dueDate": "2026-05-31T23:59:59.5+09:00"},
    {"title": "none2"},
    {"title": "utc", "dueDate": "2026-05-31T16:00:00Z"}
  ])");
  EXPECT_EQ(text,
            "미완료 7개\n\n📁 기타 · 7개\n"
            "  • before · ~05-31\n"
            "  • late · ~06-01\n"
            "  • plain · ~06-01\n"
            "  • early · ~06-01\n"
            "  • utc · ~06-01\n"
            "  • none1\n"
            "  • none2");

  // Enough todos on two days that an unstable sort would reorder them.
  std::string todos = "[";
  std::string wantEarly, wantLate;
  for (int i = 0; i < 60; ++i) {
    const bool early = (i * 7) % 3 == 0;
    const std::string title = "t" + std::to_string(i);
    todos += (i ? "," : "") + std::string(R"({"title": ")") + title + R"(", "dueDate": ")" +
             (early ? "2026-06-01" : "2026-06-02") + "\"}";
    (early ? wantEarly : wantLate) += "\n  • " + title + (early ? " · ~06-01" : " · ~06-02");
  }
  todos += "]";
  EXPECT_EQ(render(todos), "미완료 60개\n\n📁 기타 · 60개" + wantEarly + wantLate);
}

TEST(TodoList, CanonicallyEquivalentProjectsAreOneGroup) {
  const std::string hanguk = "\u1112\u1161\u11AB\u1100\u116E\u11A8";  // 한국, decomposed
  const std::string cafe = "Cafe\u0301";
  const std::string gita = "\u1100\u1175\u1110\u1161";  // 기타, decomposed
  struct Case {
    std::string first;   // as the first todo spells the project
    std::string second;  // a canonically equivalent spelling
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {hanguk, "한국", {"📁 기타 · 1개", "📁 " + hanguk + " · 2개"}},
      {"한국", hanguk, {"📁 기타 · 1개", "📁 한국 · 2개"}},
      {cafe, "Café", {"📁 " + cafe + " · 2개", "📁 기타 · 1개"}},
      {"Café", cafe, {"📁 Café · 2개", "📁 기타 · 1개"}},
      {gita, "기타", {"📁 " + gita + " · 3개"}},  // joins the catch-all, as first spelt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string text = render("[{\"title\": \"a\", \"project\": \"" + c.first +
                                    "\"}, {\"title\": \"b\"}, {\"title\": \"c\", \"project\": \"" + c.second + "\"}]");
    EXPECT_EQ(headersOf(text), c.want);
  }
}

// --- The handler, over a stand-in exchange -----------------------------------

class ListTodosHandler : public ::testing::Test {
 protected:
  /// kelvo_list_todos as tools/call runs it: with the parameters its declaration makes.
  Outcome listTodos(json::Object arguments = {}) { return runTool("kelvo_list_todos", arguments, bridge).value(); }

  std::optional<std::string> answerLine;  // what the app answers; none: no connection
  std::string sentLine;               // the last request line
  Bridge bridge{appPathsFor("/nonexistent/app.sock"), [this](const RequestLine& request) {
                  sentLine = request(std::nullopt);
                  return ExchangeResult{answerLine, 0, answerLine ? Reach{} : Reach::connectFailure(ENOENT)};
                }};
};

TEST_F(ListTodosHandler, SendsOnlyTheActionAndIgnoresArguments) {
  answerLine = R"({"success": true, "data": {"todos": []}})";
  json::Object arguments;
  arguments["project"] = "Work";
  listTodos(arguments);
  ASSERT_FALSE(sentLine.empty());
  EXPECT_EQ(sentLine.back(), '\n');
  json::Document request = json::decodeObject(sentLine);
  ASSERT_TRUE(request);
  EXPECT_EQ(json::getString(*request, "action"), "list_todos");
  for (const auto& member : *request) EXPECT_TRUE(member.key() == "action" || member.key() == "token") << member.key();
}

TEST_F(ListTodosHandler, UnusableAnswersAreConnectionFailures) {
  const std::optional<std::string> answers[] = {
      std::nullopt,
      "not json",
      R"({"success": true})",
      R"({"success": false, "error": "boom"})",
      R"({"success": true, "data": []})",
      R"({"success": true, "data": {}})",
      R"({"success": true, "data": {"todos": {}}})",
      R"({"success": true, "data": {"todos": [{"title": "a"}, "b"]}})",
      R"({"success": true, "data": {"todos": [{"title": "a"}, null]}})",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.value_or("(none)"));
    answerLine = answer;
    EXPECT_TRUE(std::holds_alternative<ConnectionFailure>(listTodos()));
  }
}

TEST_F(ListTodosHandler, RendersTodosWhateverSuccessSays) {
  struct Case {
    std::string answer;
    std::string want;
  };
  const Case cases[] = {
      {R"({"success": true, "data": {"todos": []}})", "미완료 할 일 없음"},
      {R"({"data": {"todos": []}})", "미완료 할 일 없음"},
      {R"({"success": false, "data": {"todos": [{"id": "abc", "title": "t"}]}})",
       "미완료 1개\n\n📁 기타 · 1개\n  • [abc] t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answerLine = c.answer;
    Outcome outcome = listTodos();
    ASSERT_TRUE(std::holds_alternative<TextResult>(outcome));
    const TextResult& result = std::get<TextResult>(outcome);
    // A listing comes escaped for the response line: read back as a string literal.
    json::Decoded literal = json::decodeContainer("[\"" + result.text() + "\"]");
    EXPECT_EQ(result.escaped() ? std::string(literal.root().at(0).as_string()) : result.text(), c.want);
  }
}

}  // namespace
}  // namespace kelvo
