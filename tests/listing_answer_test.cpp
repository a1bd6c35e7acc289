// The listing's scanner against the decoder: the answers it takes, with the
// very members the decoder reads, the answers it hands over, and its bound on
// what the decoder spends, which must hold for texts of every shape.
#include "tools/listing_answer.h"

#include "json/decode.h"
#include "support/harness.h"
#include "tools/answer.h"
#include "tools/todo_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::listing {
namespace {

using test::repeat;

constexpr std::size_t kMiB = std::size_t(1) << 20;

std::optional<ScannedTodos> scan(const std::string& text) {
  Allowance unbounded(std::numeric_limits<std::size_t>::max());
  return scanAnswer(text, 0, unbounded);
}

std::string answerWith(const std::string& todos, const std::string& more = "") {
  return R"({"success":true,"data":{"todos":)" + todos + more + "}}";
}

TEST(ListingAnswer, TakesTheListingsTheDecoderReadsAndTheSameMembers) {
  const std::string escapes = R"(\"\\\/\b\f\n\r\t\u00e9\u0000\u001f\u2028\ud83d\ude00\uAC00)";
  const std::string answers[] = {
      answerWith("[]"),
      R"({"data":{"todos":[{"id":"a","title":"t","project":"p","dueDate":"2026-05-29"}]}})",
      answerWith(R"([{"id":"x)" + escapes + R"(","title":")" + escapes + R"(","project":")" + escapes +
                 R"(","dueDate":")" + escapes + R"("}])"),
      answerWith(
          R"([{"title":"plain after escapes","id":"\u0061bc"},{},{"id":5,"title":null,"dueDate":[1,{"a":"b"}],"project":{}}])"),
      " \t\r{ \"data\" : { \"todos\" : [ { \"id\" : \"a\" } , { } ] , \"n\" : 1 } , \"success\" : false } \r\t ",
      answerWith(
          R"([{"title":"t","extra":{"k\"ey":[0,-0,1.5,-2e-3,1E+5,123456789012345678,true,false,null,"\ud83d\ude00"]}}])",
          R"(,"more":[[[[]]]])"),
      answerWith(R"([{"title":"한국어 제목","project":"프로젝트","dueDate":"다음 주 화요일"}])"),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    std::optional<ScannedTodos> scanned = scan(answer);
    ASSERT_TRUE(scanned);
    json::Document tree = json::decodeObject(answer);
    const json::Array* todos = tree ? answer::dataObjects(*tree, "todos") : nullptr;
    ASSERT_TRUE(todos);
    const std::vector<Todo> rows = rowsOf(*todos);
    ASSERT_EQ(rows.size(), scanned->todos().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Todo& a = rows[i];
      const Todo& b = scanned->todos()[i];
      for (auto [x, y] : {std::pair(a.id, b.id), {a.title, b.title}, {a.dueDate, b.dueDate}, {a.project, b.project}}) {
        EXPECT_EQ(x.view(), y.view());
        EXPECT_EQ(x.plain, y.plain) << x.view();
      }
    }
  }
}

TEST(ListingAnswer, HandsOverWhatItIsNotSureOf) {
  const std::string one = R"([{"title":"a"}])";
  const std::string answers[] = {
      // Keys matched while escaped, or given twice.
      R"({"d\u0061ta":{"todos":[]}})",
      R"({"data":{"t\u006fdos":[]}})",
      answerWith(R"([{"ti\u0074le":"a"}])"),
      R"({"data":{"todos":[]},"data":{"todos":[]}})",
      R"({"data":{"todos":[],"todos":[]}})",
      answerWith(R"([{"id":"a","id":"b"}])"),
      answerWith(R"([{"dueDate":1,"dueDate":"2026-05-29"}])"),
      // Lone surrogates, nesting past a few dozen levels, unusual numbers.
      answerWith(R"([{"title":"\ud800"}])"),
      answerWith(R"([{"x":"\udc00"}])"),
      answerWith(R"([{"x":"\ud800\u0041"}])"),
      answerWith(one, R"(,"x":)" + repeat("[", 70) + repeat("]", 70)),
      answerWith(one, R"(,"x":99999999999999999999)"),
      answerWith(one, R"(,"x":1234567890123456789)"),
      answerWith(one, R"(,"x":1e400)"),
      answerWith(one, R"(,"x":1e301)"),
      answerWith(one, R"(,"x":0e12345)"),
      // Other shapes.
      R"({"success":true})",
      R"({"data":[]})",
      R"({"data":{"todos":{}}})",
      answerWith(R"([{"title":"a"},"b"])"),
      answerWith(R"([null])"),
      R"([{"data":{"todos":[]}}])",
      // Not JSON.
      "",
      "\xEF\xBB\xBF" + answerWith("[]"),
      answerWith("[]") + "x",
      answerWith("[]") + "}",
      answerWith(R"([{"title":"a",}])"),
      answerWith(R"([{"title":"a"},])"),
      answerWith(R"([{"title":"\x"}])"),
      answerWith(R"([{"title":"\u12"}])"),
      answerWith("[{\"title\":\"\x01\"}]"),
      answerWith(std::string("[{\"title\":\"a\0b\"}]", 18)),
      answerWith("[{\"title\":\"\xff\"}]"),
      answerWith("[{\"title\":\"ok\",\"x\":\"\xed\xa0\x80\"}]"),
      answerWith(one, R"(,"x":01)"),
      answerWith(one, R"(,"x":1.)"),
      answerWith(one, R"(,"x":.5)"),
      answerWith(one, R"(,"x":-)"),
      answerWith(one, R"(,"x":tru)"),
      answerWith(one, R"(,"x":NaN)"),
      answerWith(one, "\f"),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 200));
    EXPECT_FALSE(scan(answer));
  }
}

TEST(ListingAnswer, ItsBoundHoldsForWhatTheDecoderSpendsOnEveryShape) {
  // Texts large enough that the bound's fixed part does not cover a
  // shortfall, yet within what the decoder takes (the densest ones are
  // refused from a MiB or two on), and some past simdjson's 16 MiB, which the
  // other parser reads.
  const std::string todo =
      R"({"id":"0123456789abcdef0123456789abcdef","title":"할 일 1: 보고서 작성","project":"프로젝트 1","dueDate":"2026-05-29"})";
  std::string twenty = "{";
  for (int i = 0; i < 20; ++i) twenty += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  twenty += "}";
  struct Shape {
    const char* name;
    std::string item;
    double mib;
    bool asTodos = false;  // the items are the todos, else an ignored member beside one
  };
  const Shape shapes[] = {
      {"numbers", "1", 0.5},
      {"arrays of one", "[1]", 0.5},
      {"nested arrays", "[[[[1]]]]", 0.5},
      {"empty objects", "{}", 0.5},
      {"objects of one", R"({"a":1})", 0.5},
      {"objects of twenty", twenty, 4},
      {"escaped keys", R"({"k\u0065y":1})", 1},
      {"strings of 15", R"("aaaaaaaaaaaaaaa")", 4},
      {"strings of 30", '"' + repeat("b", 30) + '"', 6},
      {"strings of 5000", '"' + repeat("c", 5000) + '"', 6},
      {"strings of 300,000", '"' + repeat("d", 300000) + '"', 6},
      {"escaped strings", R"("\n\u00e9\"aaaaaaaaaaaaaaaaaaaa")", 6},
      {"empty todos", "{}", 0.5, true},
      {"todos", todo, 8, true},
      {"strings of 30, past simdjson", '"' + repeat("b", 30) + '"', 17},
      {"todos, past simdjson", todo, 17, true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto count = static_cast<std::size_t>(shape.mib * kMiB) / (shape.item.size() + 1);
    std::string items = "[";
    for (std::size_t i = 0; i < count; ++i) (items += shape.item) += ',';
    items.back() = ']';
    const std::string answer =
        shape.asTodos ? answerWith(items) : answerWith(R"([{"title":"a"}])", ",\"more\":" + items);
    std::optional<ScannedTodos> scanned = scan(answer);
    ASSERT_TRUE(scanned);
    json::Document tree = json::decodeObject(answer);
    ASSERT_TRUE(tree) << "the decoder refuses it: make it smaller";
    EXPECT_GE(scanned->decodeBound(), tree.peak()) << "the decoder spent " << tree.peak() / kMiB << " MiB";
    // The same with an integer beyond 64 bits, which only the other parser
    // reads: one member more, which the bound's fixed part holds.
    json::Document exact = json::decodeObject(answer.substr(0, answer.size() - 1) + R"(,"n":99999999999999999999})");
    ASSERT_TRUE(exact);
    EXPECT_GE(scanned->decodeBound(), exact.peak()) << "the other parser spent " << exact.peak() / kMiB << " MiB";
  }
}

}  // namespace
}  // namespace kelvo::listing
