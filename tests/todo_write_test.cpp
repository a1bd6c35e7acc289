// The todo write tools through the real kelvo-mcp against an in-test app:
// argument checks, the exact requests sent, and every text of every answer.
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

// The marks are spelled as code points so that a variation selector slipped
// into the source cannot go unnoticed.
const std::string kAdded = "\u2713 할 일 추가: ";
const std::string kUpdated = "\u2713 수정: ";
const std::string kCompleted = "\u2713 완료: ";
const std::string kDeleted = "\U0001F5D1 삭제: ";
const std::string kRefused = "\u274C ";

using TodoWriteTest = WithApp;

TEST_F(TodoWriteTest, MissingOrNonStringNamesAreArgumentErrorsWithoutContactingTheApp) {
  expectRefused({
      {"kelvo_create_todo", R"({})", "title required"},
      {"kelvo_create_todo", R"({"title":5,"note":"n","project":"P"})", "title required"},
      {"kelvo_create_todo", R"({"title":null})", "title required"},
      {"kelvo_create_todo", R"({"id":"abc"})", "title required"},
      {"kelvo_update_todo", R"({})", "id or title required"},
      {"kelvo_update_todo", R"({"newTitle":"x","note":"n","priority":"high"})", "id or title required"},
      {"kelvo_complete_todo", R"({"id":12})", "id or title required"},
      {"kelvo_complete_todo", R"({"id":null,"title":["t"]})", "id or title required"},
      {"kelvo_delete_todo", R"({"title":true,"id":{}})", "id or title required"},
  });
}

TEST_F(TodoWriteTest, SendsExactlyTheKnownStringArgumentsUnchanged) {
  expectSent(R"({"success":true,"data":{"title":"x"}})", {
      {"kelvo_create_todo", R"({"title":""})", "create_todo", R"({"title":""})"},
      {"kelvo_create_todo",
       R"({"title":"  장보기 ","project":"Home","dueDate":"2026-05-29T18:30:00+09:00","priority":"urgent","note":"",)"
       R"("id":"abc","newTitle":"x","extra":1})",
       "create_todo",
       R"({"title":"  장보기 ","project":"Home","dueDate":"2026-05-29T18:30:00+09:00","priority":"urgent","note":""})"},
      {"kelvo_create_todo", R"({"title":"t","dueDate":20260529,"priority":null,"project":["P"],"note":{}})",
       "create_todo", R"({"title":"t"})"},
      {"kelvo_update_todo",
       R"({"id":"1234abcd","title":"old","note":"n","newTitle":"New","priority":"low","dueDate":"tomorrow",)"
       R"("project":"P","done":true})",
       "update_todo",
       R"({"id":"1234abcd","title":"old","note":"n","newTitle":"New","priority":"low","dueDate":"tomorrow"})"},
      {"kelvo_update_todo", R"({"id":"abc"})", "update_todo", R"({"id":"abc"})"},
      {"kelvo_update_todo", R"({"title":"x","newTitle":3,"note":"","dueDate":false})", "update_todo",
       R"({"title":"x","note":""})"},
      {"kelvo_complete_todo", R"({"id":"1234abcd","title":"t","note":"n","newTitle":"z","priority":"high"})",
       "complete_todo", R"({"id":"1234abcd","title":"t"})"},
      {"kelvo_complete_todo", R"({"title":""})", "complete_todo", R"({"title":""})"},
      {"kelvo_delete_todo", R"({"id":"","title":"t","dueDate":"2026-05-29"})", "delete_todo",
       R"({"id":"","title":"t"})"},
      {"kelvo_delete_todo", R"({"title":"t","id":7})", "delete_todo", R"({"title":"t"})"},
  });
}

TEST_F(TodoWriteTest, RendersEveryAnswer) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* answer;
    std::string text;
  };
  const Case cases[] = {
      // create names the title it sent and reads nothing but "success"
      {"kelvo_create_todo", R"({"title":"우유 \"2L\" 사기"})", R"({"success":true,"data":{"title":"other"}})",
       kAdded + "\"우유 \"2L\" 사기\""},
      {"kelvo_create_todo", R"({"title":""})", R"({"success":true})", kAdded + "\"\""},
      {"kelvo_create_todo", R"({"title":"t"})", R"({"success":1})", kAdded + "\"t\""},
      {"kelvo_create_todo", R"({"title":"t"})", R"({"success":"true"})", kAppUnusable},
      {"kelvo_create_todo", R"({"title":"t"})", R"({"success":false,"error":"중복"})", kAppUnusable},
      {"kelvo_create_todo", R"({"title":"t"})", R"({"success":false})", kAppUnusable},
      {"kelvo_create_todo", R"({"title":"t"})", R"({"data":{"title":"t"}})", kAppUnusable},
      {"kelvo_create_todo", R"({"title":"t"})", R"(["success",true])", kAppUnusable},
      // the other three name the title the app reports
      {"kelvo_update_todo", R"({"id":"a","newTitle":"새 제목"})", R"({"success":true,"data":{"title":"새 제목"}})",
       kUpdated + "\"새 제목\""},
      {"kelvo_update_todo", R"({"id":"a"})", R"({"success":1,"data":{"title":"앱 제목"}})", kUpdated + "\"앱 제목\""},
      {"kelvo_complete_todo", R"({"title":"우유"})", R"({"success":true,"data":{"title":"우유 사기"}})",
       kCompleted + "\"우유 사기\""},
      {"kelvo_delete_todo", R"({"id":"a","title":"b"})", R"({"success":true,"data":{"title":"a\\b \"c\""}})",
       kDeleted + "\"a\\b \"c\"\""},
      {"kelvo_update_todo", R"({"id":"a"})", R"({"success":false,"error":"일치하는 할 일이 없습니다"})",
       kRefused + "일치하는 할 일이 없습니다"},
      {"kelvo_complete_todo", R"({"id":"a"})", R"({"success":0,"error":""})", kRefused},
      {"kelvo_delete_todo", R"({"id":"a"})", R"({"success":true,"data":{},"error":"제목 없음"})",
       kRefused + "제목 없음"},
      {"kelvo_complete_todo", R"({"id":"a"})", R"({"success":"true","data":{"title":"t"},"error":"e"})",
       kRefused + "e"},
      {"kelvo_update_todo", R"({"id":"a"})", R"({"success":false})", kAppUnusable},
      {"kelvo_complete_todo", R"({"id":"a"})", R"({"success":"true","data":{"title":"t"}})", kAppUnusable},
      {"kelvo_delete_todo", R"({"id":"a"})", R"({"success":true,"data":{"title":5}})", kAppUnusable},
      {"kelvo_delete_todo", R"({"id":"a"})", R"({"success":true,"data":"t"})", kAppUnusable},
      {"kelvo_update_todo", R"({"id":"a"})", R"({"success":false,"error":404})", kAppUnusable},
      {"kelvo_complete_todo", R"({"id":"a"})", "not json", kAppUnusable},
  };
  for (const Case& c : cases) expectToolCall(c.tool, c.arguments, c.answer, std::nullopt, c.text);
}

// Every tool that gets past its argument check tells the user to start the app.
TEST(ToolsWithoutApp, GiveTheNotRunningGuidance) {
  TempDir dir;
  Server server(dir.file("no-app.sock"));
  struct Case {
    const char* tool;
    const char* arguments;
  };
  const Case cases[] = {
      {"kelvo_create_todo", R"({"title":"t"})"},
      {"kelvo_update_todo", R"({"id":"a","newTitle":"b"})"},
      {"kelvo_complete_todo", R"({"title":"t"})"},
      {"kelvo_delete_todo", R"({"id":"a"})"},
      {"kelvo_list_projects", R"({})"},
      {"kelvo_create_project", R"({"name":"P"})"},
      {"kelvo_create_memo", R"({"title":"t","content":"c"})"},
      {"kelvo_surface", R"({"message":"m"})"},
      {"kelvo_surface_responses", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(server.toolText(c.tool, c.arguments), kAppNotRunning);
  }
}

// The real stand-in app, which looks up open todos by a part of their title.
TEST(TodoWriteWithStandin, CreateUpdateCompleteDelete) {
  TempDir dir;
  Standin app(dir.file("app.sock"));
  Server server(dir.file("app.sock"));
  EXPECT_EQ(server.toolText("kelvo_create_todo", R"({"title":"우유 사기","priority":"high"})"),
            kAdded + "\"우유 사기\"");
  EXPECT_EQ(server.toolText("kelvo_update_todo", R"({"title":"우유","newTitle":"두유 사기"})"),
            kUpdated + "\"두유 사기\"");
  EXPECT_EQ(server.toolText("kelvo_complete_todo", R"({"title":"두유"})"), kCompleted + "\"두유 사기\"");
  EXPECT_EQ(server.toolText("kelvo_complete_todo", R"({"title":"두유"})").rfind(kRefused, 0), 0u);
  EXPECT_EQ(server.toolText("kelvo_create_todo", R"({"title":"빵 사기"})"), kAdded + "\"빵 사기\"");
  EXPECT_EQ(server.toolText("kelvo_delete_todo", R"({"title":"빵"})"), kDeleted + "\"빵 사기\"");
  EXPECT_EQ(server.toolText("kelvo_delete_todo", R"({"title":"빵"})").rfind(kRefused, 0), 0u);
  EXPECT_TRUE(app.stop());
}

}  // namespace
}  // namespace kelvo::test
