// kelvo_list_projects and kelvo_create_project. Whether a project of that name
// exists already is the app's decision; the server only reports it.
#include "json/read.h"
#include "tools/answer.h"
#include "tools/handlers.h"

#include <utility>

namespace kelvo::handlers {

namespace {

constexpr std::string_view kNameRequired = "name required";
constexpr std::string_view kNoProjects = "프로젝트 없음";
constexpr std::string_view kSeparator = ", ";
constexpr std::string_view kCreated = "✓ 프로젝트 생성: ";
constexpr std::string_view kExisted = "· 이미 있는 프로젝트: ";

}  // namespace

Outcome listProjects(const json::Object& params, const Bridge& bridge) {
  AppAnswer answer = bridge.callKelvo("list_projects", params);
  // "success" is not read; an answer is usable when it carries the list.
  const json::Array* projects = answer ? answer::dataObjects(*answer, "projects") : nullptr;
  if (!projects) return ConnectionFailure{answer.reach};
  std::string text;
  bool any = false;
  for (const json::Value& value : *projects) {
    const json::Object* project = json::asObject(value);
    auto name = project ? json::getString(*project, "name") : std::nullopt;
    if (!name) continue;  // an empty name still counts as a name
    if (any) text += kSeparator;
    text += *name;
    any = true;
  }
  return TextResult{any ? std::move(text) : std::string(kNoProjects)};
}

Outcome createProject(const json::Object& params, const Bridge& bridge) {
  auto name = json::getString(params, "name");
  if (!name || name->empty()) return ArgumentError{kNameRequired};
  AppAnswer answer = bridge.callKelvo("create_project", params);
  if (!answer || !answer::succeeded(*answer)) return ConnectionFailure{answer.reach};
  const json::Object* data = json::getObject(*answer, "data");
  bool existed = data && json::getBool(*data, "existed") == true;
  return quotedText(existed ? kExisted : kCreated, *name);
}

}  // namespace kelvo::handlers
