// kelvo_list_projects and kelvo_create_project. Whether a project of that name
// exists already is the app's decision; the server only reports it.
#include "bridge/client.h"
#include "tools/handlers.h"
#include "tools/params.h"

#include <utility>

namespace kelvo::handlers {

namespace {

constexpr std::string_view kNameRequired = "name required";
constexpr std::string_view kNoProjects = "프로젝트 없음";
constexpr std::string_view kSeparator = ", ";
constexpr std::string_view kCreated = "✓ 프로젝트 생성: ";
constexpr std::string_view kExisted = "· 이미 있는 프로젝트: ";

}  // namespace

Outcome listProjects(const json::Object& params) {
  auto answer = callKelvo("list_projects", params);
  if (!answer) return ConnectionFailure{};
  // "success" is not read; an answer is usable when it carries the list.
  const json::Array* projects = params::dataObjects(*answer, "projects");
  if (!projects) return ConnectionFailure{};
  std::string text;
  bool any = false;
  for (const json::Value& project : *projects) {
    auto name = json::getString(project.get_object(), "name");
    if (!name) continue;  // an empty name still counts as a name
    if (any) text += kSeparator;
    text += *name;
    any = true;
  }
  return TextResult{any ? std::move(text) : std::string(kNoProjects)};
}

Outcome createProject(const json::Object& params) {
  auto name = json::getString(params, "name");
  if (!name || name->empty()) return ArgumentError{kNameRequired};
  auto answer = callKelvo("create_project", params);
  if (!answer || !params::succeeded(*answer)) return ConnectionFailure{};
  const json::Object* data = json::getObject(*answer, "data");
  bool existed = data && json::getBool(*data, "existed") == true;
  return TextResult{params::quoted(existed ? kExisted : kCreated, *name)};
}

}  // namespace kelvo::handlers
