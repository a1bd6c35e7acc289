// kelvo_list_todos through the real binary, with the time zone set for the
// server process and due dates built relative to today in that zone, where it
// is noon, so that midnight cannot pass during a test.
#include "support/harness.h"
#include "support/noon_zone.h"
#include "support/peer.h"

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

std::string monthDay(const std::string& key) { return key.substr(5); }

class ListTodos : public ::testing::Test {
 protected:
  TempDir dir;
  Peer peer{dir.file("app.sock")};

  /// The listing text for `todos` (JSON array text) with the server in `tz`.
  std::string list(const std::string& todos, const std::string& tz) {
    peer.answerLine(R"({"success":true,"data":{"todos":)" + json::encode(parse(todos)) + "}}");
    Server server(dir.file("app.sock"), {{"TZ", tz}});
    return server.toolText("kelvo_list_todos", R"({"ignored":true})");
  }
};

TEST_F(ListTodos, TheWorkedExampleLineForLine) {
  const NoonZone zone;
  const std::string today = zone.day(), past = zone.day(-2), later = zone.day(4);
  std::string todos = R"([
    {"id":"c41f07ab2e","title":"Write report","project":"Work","dueDate":")" + later + R"("},
    {"id":"d9a3e6f01c","title":"Renew passport","project":"Work","dueDate":")" + past + R"("},
    {"id":"e5b28c7d4a","title":"Buy milk","dueDate":")" + today + R"("},
    {"id":"f0e1d2c3b4","title":"Plan trip","project":"Home"},
    {"title":"Call bank"}])";
  std::string want = "미완료 5개\n\n"
                     "📁 Work · 2개\n"
                     "  • [d9a3e6f0] Renew passport · " + monthDay(past) + " ⏰\n"
                     "  • [c41f07ab] Write report · ~" + monthDay(later) + "\n\n"
                     "📁 기타 · 2개\n"
                     "  • [e5b28c7d] Buy milk · 오늘 🔴\n"
                     "  • Call bank\n\n"
                     "📁 Home · 1개\n"
                     "  • [f0e1d2c3] Plan trip";
  EXPECT_EQ(list(todos, zone.tz()), want);
  EXPECT_EQ(peer.lastRequest(), parse(R"({"action":"list_todos"})"));  // arguments are not forwarded
}

TEST_F(ListTodos, ADateTimeFallsOnItsDayInTheServersZone) {
  // 2020-05-29T18:30:00+09:00 is 09:30 UTC: the 29th at +09:00, the 28th at -10:00.
  std::string todos = R"([{"id":"a","title":"t","dueDate":"2020-05-29T18:30:00+09:00"},
                          {"id":"b","title":"f","dueDate":"2020-05-29T09:30:00.250Z"},
                          {"id":"c","title":"n","dueDate":"2020-05-29T18:30:00"}])";
  for (auto [tz, want] : {std::pair{"UTC-9", "~05-29"}, std::pair{"UTC+10", "~05-28"}}) {
    SCOPED_TRACE(tz);
    std::string text = list(todos, tz);
    // Dates in 2020 are long past, so each label is "MM-DD ⏰" of the day in that zone.
    std::string overdue = std::string(want).substr(1) + " ⏰";
    EXPECT_NE(text.find("[a] t · " + overdue), std::string::npos) << text;
    EXPECT_NE(text.find("[b] f · " + overdue), std::string::npos) << text;
    EXPECT_NE(text.find("[c] n · 05-29 ⏰"), std::string::npos) << text;  // no zone: never converted
  }
}

TEST_F(ListTodos, IdsAreCutToEightUserPerceivedCharacters) {
  std::string todos = R"([{"id":"가나다라마바사아자차","title":"k"},
                          {"id":"👍🏽👨‍👩‍👧‍👦🇰🇷abcdefg","title":"e"},
                          {"id":"short","title":"s"},{"id":"","title":"none"}])";
  std::string text = list(todos, "UTC");
  EXPECT_EQ(text, "미완료 4개\n\n📁 기타 · 4개\n"
                  "  • [가나다라마바사아] k\n"
                  "  • [👍🏽👨‍👩‍👧‍👦🇰🇷abcde] e\n"
                  "  • [short] s\n"
                  "  • none");
}

TEST_F(ListTodos, LongRunsOfMarksOfTwoClassesAreListedWhole) {
  // Tens of thousands of combining marks of two classes in one run, in a
  // project name and in a due text (where it makes one character): such a
  // todo once held every later listing for many seconds.
  const std::string marks = repeat("\u0301", 40000) + repeat("\u0316", 40000);
  const std::string name = "P" + marks, due = "2" + marks;
  const NoonZone zone;
  const std::string today = zone.day();
  struct Case {
    std::string todos, want;
  };
  const Case cases[] = {
      {R"([{"id":"a","title":"t","project":")" + name + R"(","dueDate":")" + today + R"("},
           {"id":"b","title":"u","project":"W"}])",
       "미완료 2개\n\n📁 " + name + " · 1개\n  • [a] t · 오늘 🔴\n\n📁 W · 1개\n  • [b] u"},
      {R"([{"id":"c","title":"v","project":"W","dueDate":")" + due + R"("},
           {"id":"d","title":"w","project":"W","dueDate":")" + today + R"("}])",
       "미완료 2개\n\n📁 W · 2개\n  • [d] w · 오늘 🔴\n  • [c] v · ~" + due},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.todos, zone.tz()), c.want);
}

}  // namespace
}  // namespace kelvo::test
