// The project tools through the real kelvo-mcp against an in-test app.
#include "support/harness.h"
#include "support/peer.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kCreated = "\u2713 프로젝트 생성: ";
const std::string kExisted = "\u00B7 이미 있는 프로젝트: ";
const std::string kNoProjects = "프로젝트 없음";

using ProjectToolsTest = WithApp;

TEST_F(ProjectToolsTest, CreateWithoutUsableNameIsAnArgumentErrorWithoutContactingTheApp) {
  expectRefused({
      {"kelvo_create_project", R"({})", "name required"},
      {"kelvo_create_project", R"({"name":""})", "name required"},
      {"kelvo_create_project", R"({"name":3})", "name required"},
      {"kelvo_create_project", R"({"name":null,"type":"개인"})", "name required"},
      {"kelvo_create_project", R"({"title":"P"})", "name required"},
  });
}

TEST_F(ProjectToolsTest, SendsExactlyTheKnownStringArgumentsUnchanged) {
  expectSent(R"({"success":true,"data":{"projects":[]}})", {
      {"kelvo_list_projects", R"({"name":"P","filter":"x"})", "list_projects", R"({})"},
      {"kelvo_create_project", R"({"name":"  ","endDate":"2026-13-45"})", "create_project",
       R"({"name":"  ","endDate":"2026-13-45"})"},
      {"kelvo_create_project",
       R"({"name":"Work","type":"회사","color":"a78bff","startDate":"2026-07-04","endDate":"2026-07-04T09:00:00+09:00",)"
       R"("id":"x","description":"d"})",
       "create_project",
       R"({"name":"Work","type":"회사","color":"a78bff","startDate":"2026-07-04","endDate":"2026-07-04T09:00:00+09:00"})"},
      {"kelvo_create_project", R"({"name":"Home","type":1,"color":null,"startDate":["2026"],"endDate":{}})",
       "create_project", R"({"name":"Home"})"},
      {"kelvo_create_project", R"({"name":"Home","type":"","color":""})", "create_project",
       R"({"name":"Home","type":"","color":""})"},
  });
}

TEST_F(ProjectToolsTest, ListJoinsTheStringNamesInOrder) {
  struct Case {
    const char* answer;
    std::string text;
  };
  const Case cases[] = {
      {R"({"success":true,"data":{"projects":[{"name":"Work"},{"name":"Home"},{"name":"Study"}]}})",
       "Work, Home, Study"},
      {R"({"data":{"projects":[{"name":"회사","color":"A78BFF"}]}})", "회사"},
      {R"({"success":false,"error":"x","data":{"projects":[{"name":"A"},{"id":1},{"name":7},{"name":"B"}]}})",
       "A, B"},
      {R"({"data":{"projects":[{"name":"A"},{"name":""},{"name":"B"}]}})", "A, , B"},
      {R"({"data":{"projects":[{"name":""},{"name":"B"}]}})", ", B"},
      {R"({"data":{"projects":[{"name":"A"},{"name":""}]}})", "A, "},
      {R"({"data":{"projects":[{"name":""},{"name":null}]}})", ""},
      {R"({"data":{"projects":[]}})", kNoProjects},
      {R"({"data":{"projects":[{"id":1},{"name":false}]}})", kNoProjects},
      {R"({"data":{"projects":[{"name":"A"},"B"]}})", kAppUnusable},
      {R"({"data":{"projects":[{"name":"A"},null]}})", kAppUnusable},
      {R"({"data":{"projects":{"name":"A"}}})", kAppUnusable},
      {R"({"data":[{"projects":[]}]})", kAppUnusable},
      {R"({"data":{}})", kAppUnusable},
      {R"({"success":true})", kAppUnusable},
  };
  for (const Case& c : cases) expectToolCall("kelvo_list_projects", "{}", c.answer, std::nullopt, c.text);
}

TEST_F(ProjectToolsTest, CreateQuotesTheNameAsSentAndReportsAnExistingProject) {
  struct Case {
    const char* name;  // JSON string
    const char* answer;
    std::string text;
  };
  const Case cases[] = {
      {R"(" 팀 A ")", R"({"success":true})", kCreated + "\" 팀 A \""},
      {R"("Work")", R"({"success":true,"data":{"existed":false,"name":"Other"}})", kCreated + "\"Work\""},
      {R"("Work")", R"({"success":true,"data":{"existed":true,"name":"Other"}})", kExisted + "\"Work\""},
      {R"("Work")", R"({"success":1,"data":{"existed":1}})", kExisted + "\"Work\""},
      {R"("Work")", R"({"success":true,"data":{"existed":"true"}})", kCreated + "\"Work\""},
      {R"("Work")", R"({"success":true,"data":{"existed":null}})", kCreated + "\"Work\""},
      {R"("Work")", R"({"success":true,"data":"existed"})", kCreated + "\"Work\""},
      {R"("Work")", R"({"success":false,"error":"이미 있습니다","data":{"existed":true}})", kAppUnusable},
      {R"("Work")", R"({"success":false})", kAppUnusable},
      {R"("Work")", R"({"success":"true","data":{"existed":true}})", kAppUnusable},
      {R"("Work")", R"({"data":{"existed":true}})", kAppUnusable},
  };
  for (const Case& c : cases)
    expectToolCall("kelvo_create_project", std::string(R"({"name":)") + c.name + "}", c.answer, std::nullopt, c.text);
}

// The real stand-in app: a project is created once, then reported as existing.
TEST(ProjectToolsWithStandin, CreateThenList) {
  TempDir dir;
  Standin app(dir.file("app.sock"));
  Server server(dir.file("app.sock"));
  EXPECT_EQ(server.toolText("kelvo_list_projects"), kNoProjects);
  EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work","type":"회사"})"), kCreated + "\"Work\"");
  EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Work"})"), kExisted + "\"Work\"");
  EXPECT_EQ(server.toolText("kelvo_create_project", R"({"name":"Home"})"), kCreated + "\"Home\"");
  EXPECT_EQ(server.toolText("kelvo_list_projects"), "Work, Home");
  EXPECT_TRUE(app.stop());
}

}  // namespace
}  // namespace kelvo::test
