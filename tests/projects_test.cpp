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

using ProjectToolsWithStandin = WithStandin;

// A project is created once, then reported as existing.
TEST_F(ProjectToolsWithStandin, CreateThenList) {
  expectTexts(server, {
                          {"kelvo_list_projects", "{}", kNoProjects},
                          {"kelvo_create_project", R"({"name":"Work","type":"회사"})", kCreated + "\"Work\""},
                          {"kelvo_create_project", R"({"name":"Work"})", kExisted + "\"Work\""},
                          {"kelvo_create_project", R"({"name":"Home"})", kCreated + "\"Home\""},
                          {"kelvo_list_projects", "{}", "Work, Home"},
                      });
}

}  // namespace
}  // namespace kelvo::test
