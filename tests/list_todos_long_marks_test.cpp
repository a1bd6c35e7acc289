// kelvo_list_todos through the real binary with todos too large to write
// out in a transcript, and due dates relative to today in a zone where it is
// noon, so that midnight cannot pass during a test. The worked example and
// the other listings are transcripts in tests/transcripts/.
#include "json/encode.h"
#include "support/harness.h"
#include "support/noon_zone.h"
#include "support/peer.h"

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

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

TEST_F(ListTodos, LongRunsOfMarksOfTwoClassesAreListedWhole) {
  // Tens of thousands of combining marks of two classes in one run, in a
  // project name and in a due text (where it makes one character): a run
  // put in canonical order mark by mark, in quadratic time, would hold the
  // listing, and every call after it, for many seconds.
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
           {"id":"d","title":"w","project":"W","dueDate":")" +
           today + R"("}])",
       "미완료 2개\n\n📁 W · 2개\n  • [d] w · 오늘 🔴\n  • [c] v · ~" + due},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.todos, zone.tz()), c.want);
}

}  // namespace
}  // namespace kelvo::test
