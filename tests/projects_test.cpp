// The project tools through the real kelvo-mcp against the real stand-in app.
// Their argument checks, requests and texts are transcripts in tests/transcripts/.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

const std::string kCreated = "\u2713 프로젝트 생성: ";
const std::string kExisted = "\u00B7 이미 있는 프로젝트: ";
const std::string kNoProjects = "프로젝트 없음";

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
