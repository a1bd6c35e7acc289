#include "standin/store.h"

#include "json/read.h"

#include <algorithm>

namespace kelvo::standin {

namespace {

constexpr std::size_t kShortIdLength = 8;  // the [id] that the todo list shows
constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kSurfaceIdDigits = 12;
constexpr std::size_t kTitlesNamedWhenAmbiguous = 5;

json::Object success(json::Object data) {
  json::Object answer;
  answer["success"] = true;
  answer["data"] = std::move(data);
  return answer;
}

std::string quoted(std::string_view text) {
  std::string out(1, '"');  // appended, not concatenated: GCC 12 at -O3 warns falsely (-Wrestrict) on "x" + string
  out.append(text).push_back('"');
  return out;
}

/// A string member that is given and not empty.
std::optional<std::string_view> nonEmptyString(const json::Object& request, std::string_view key) {
  auto value = json::getString(request, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void setIfString(const json::Object& request, std::string_view key, std::optional<std::string>& field) {
  if (auto value = json::getString(request, key)) field = std::string(*value);
}

void putIfSet(json::Object& object, std::string_view key, const std::optional<std::string>& field) {
  if (field) object[key] = *field;
}

/// Copies `key` whatever its type: a card keeps what the client sent.
void copyMember(const json::Object& from, json::Object& to, std::string_view key) {
  if (const json::Value* value = json::getValue(from, key)) to[key] = *value;
}

}  // namespace

std::string lowerHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

json::Object failure(std::string_view error) {
  json::Object answer;
  answer["success"] = false;
  answer["error"] = error;
  return answer;
}

const Store::Action Store::kActions[] = {
    {"create_todo", &Store::createTodo},
    {"update_todo", &Store::updateTodo},
    {"complete_todo", &Store::completeTodo},
    {"delete_todo", &Store::deleteTodo},
    {"list_todos", &Store::listTodos},
    {"list_projects", &Store::listProjects},
    {"create_project", &Store::createProject},
    {"create_memo", &Store::createMemo},
    {"surface", &Store::surface},
    {"surface_responses", &Store::surfaceResponses},
    {"record_response", &Store::recordResponse},
};

Store::Store() : random_(std::random_device{}()) {}
Store::Store(std::uint64_t seed) : random_(seed) {}

json::Object Store::answer(const json::Object& request) {
  auto action = json::getString(request, "action");
  if (!action) return failure("action이 없습니다");
  for (const Action& entry : kActions)
    if (entry.name == *action) return (this->*entry.handler)(request);
  return failure("알 수 없는 action: " + quoted(*action));
}

std::string Store::randomHex(std::size_t digits) {
  std::vector<unsigned char> bytes((digits + 1) / 2);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random_());
  return lowerHex(bytes).substr(0, digits);
}

json::Object Store::createTodo(const json::Object& request) {
  auto title = json::getString(request, "title");
  if (!title) return failure("title이 필요합니다");
  Todo todo;
  todo.id = randomHex(kIdDigits);
  todo.title = *title;
  setIfString(request, "project", todo.project);
  setIfString(request, "dueDate", todo.dueDate);
  setIfString(request, "priority", todo.priority);
  setIfString(request, "note", todo.note);
  todos_.push_back(std::move(todo));
  return success({{"id", todos_.back().id}, {"title", todos_.back().title}});
}

// An "id" string picks among all todos by the whole id or its first eight
// characters; without one, "title" picks among the incomplete todos by a
// case-sensitive part of their title. Exactly one todo must match.
Store::Lookup Store::findTodo(const json::Object& request) const {
  std::vector<std::size_t> matches;
  std::string searched;
  if (auto id = json::getString(request, "id")) {
    searched = "id " + quoted(*id);
    for (std::size_t i = 0; i < todos_.size(); ++i) {
      const std::string& full = todos_[i].id;
      if (full == *id || (full.size() > kShortIdLength && full.compare(0, kShortIdLength, *id) == 0))
        matches.push_back(i);
    }
  } else if (auto title = nonEmptyString(request, "title")) {
    searched = "제목에 " + quoted(*title) + " 포함 (미완료 중)";
    for (std::size_t i = 0; i < todos_.size(); ++i)
      if (!todos_[i].completed && todos_[i].title.find(*title) != std::string::npos) matches.push_back(i);
  } else {
    return {0, "id 또는 title이 필요합니다"};
  }

  if (matches.empty()) return {0, "할 일을 찾을 수 없습니다: " + searched};
  if (matches.size() > 1) {
    std::string error = "할 일이 여러 개(" + std::to_string(matches.size()) + "개) 일치합니다: ";
    std::size_t named = std::min(matches.size(), kTitlesNamedWhenAmbiguous);
    for (std::size_t k = 0; k < named; ++k) error += (k ? ", " : "") + quoted(todos_[matches[k]].title);
    if (named < matches.size()) error += ", …";
    return {0, error + ". id로 지정해 주세요"};
  }
  return {matches.front(), ""};
}

json::Object Store::updateTodo(const json::Object& request) {
  Lookup found = findTodo(request);
  if (!found.error.empty()) return failure(found.error);
  Todo& todo = todos_[found.index];
  if (auto newTitle = json::getString(request, "newTitle")) todo.title = *newTitle;
  setIfString(request, "note", todo.note);
  setIfString(request, "priority", todo.priority);
  setIfString(request, "dueDate", todo.dueDate);
  return success({{"id", todo.id}, {"title", todo.title}});
}

json::Object Store::completeTodo(const json::Object& request) {
  Lookup found = findTodo(request);
  if (!found.error.empty()) return failure(found.error);
  Todo& todo = todos_[found.index];
  todo.completed = true;
  return success({{"id", todo.id}, {"title", todo.title}});
}

json::Object Store::deleteTodo(const json::Object& request) {
  Lookup found = findTodo(request);
  if (!found.error.empty()) return failure(found.error);
  json::Object data{{"id", todos_[found.index].id}, {"title", todos_[found.index].title}};
  todos_.erase(todos_.begin() + static_cast<std::ptrdiff_t>(found.index));
  return success(std::move(data));
}

json::Object Store::listTodos(const json::Object&) {
  json::Array todos;
  for (const Todo& todo : todos_) {
    if (todo.completed) continue;
    json::Object item{{"id", todo.id}, {"title", todo.title}};
    putIfSet(item, "project", todo.project);
    putIfSet(item, "dueDate", todo.dueDate);
    todos.push_back(std::move(item));
  }
  json::Object data;
  data["todos"] = std::move(todos);
  return success(std::move(data));
}

json::Object Store::listProjects(const json::Object&) {
  json::Array projects(projects_.begin(), projects_.end());
  json::Object data;
  data["projects"] = std::move(projects);
  return success(std::move(data));
}

json::Object Store::createProject(const json::Object& request) {
  auto name = nonEmptyString(request, "name");
  if (!name) return failure("name이 필요합니다");
  bool existed = std::any_of(projects_.begin(), projects_.end(),
                             [&](const json::Object& project) { return json::getString(project, "name") == *name; });
  if (!existed) {
    json::Object project{{"name", *name}};
    for (std::string_view key : {"type", "color", "startDate", "endDate"}) json::copyString(request, project, key);
    projects_.push_back(std::move(project));
  }
  return success({{"existed", existed}, {"name", *name}});
}

json::Object Store::createMemo(const json::Object& request) {
  auto title = json::getString(request, "title");
  auto content = json::getString(request, "content");
  if (!title || !content) return failure("title과 content가 필요합니다");
  memos_.push_back({randomHex(kIdDigits), std::string(*title), std::string(*content)});
  return success({{"id", memos_.back().id}});
}

std::optional<std::size_t> Store::findCard(std::string_view surfaceId) const {
  for (std::size_t i = 0; i < cards_.size(); ++i)
    if (json::getString(cards_[i], "surfaceId") == surfaceId) return i;
  return std::nullopt;
}

// A card surfaced again under the same surfaceId replaces the earlier one.
json::Object Store::surface(const json::Object& request) {
  auto message = nonEmptyString(request, "message");
  if (!message) return failure("message가 필요합니다");
  // An empty surfaceId could not be answered by anyone, so it counts as absent.
  auto given = nonEmptyString(request, "surfaceId");
  std::string surfaceId = given ? std::string(*given) : "s-" + randomHex(kSurfaceIdDigits);
  json::Object card{{"surfaceId", surfaceId}, {"message", *message}};
  for (std::string_view key : {"context", "routes", "issueCount", "priority"}) copyMember(request, card, key);
  if (auto earlier = findCard(surfaceId))
    cards_[*earlier] = std::move(card);
  else
    cards_.push_back(std::move(card));
  return success({{"surfaceId", surfaceId}});
}

json::Object Store::surfaceResponses(const json::Object&) {
  json::Object data;
  data["responses"] = std::move(responses_);
  responses_ = json::Array();
  return success(std::move(data));
}

json::Object Store::recordResponse(const json::Object& request) {
  auto surfaceId = json::getString(request, "surfaceId");
  if (!surfaceId) return failure("surfaceId가 필요합니다");
  if (!findCard(*surfaceId)) return failure("표시된 카드가 없습니다: surfaceId " + quoted(*surfaceId));
  auto decision = json::getString(request, "decision");
  if (!decision) return failure("decision이 필요합니다");
  json::Object response{{"surfaceId", *surfaceId}, {"decision", *decision}};
  json::copyString(request, response, "routeKey");
  json::copyString(request, response, "note");
  responses_.push_back(std::move(response));
  return success({});
}

}  // namespace kelvo::standin
