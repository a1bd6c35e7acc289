#include "protocol/catalogue.h"

#include "json/document.h"
#include "json/encode.h"
#include "json/read.h"
#include "tools/handlers.h"

#include <initializer_list>
#include <utility>

namespace kelvo {

namespace {

/// What a tool argument holds. The kind decides both the argument's schema in
/// the catalogue and whether the argument goes into the parameter object.
enum class Kind {
  text,      // a string
  priority,  // a string, announced with its three usual values
  integer,   // a number with an integral value
  texts,     // an array of strings
  routes,    // an array of objects, announced as routes
};

struct Property {
  const char* name;
  Kind kind;
  const char* description;  // nullptr: the schema has no "description"
};

struct Tool {
  const char* name;
  const char* description;
  std::initializer_list<Property> properties;
  std::initializer_list<const char*> required;  // empty: no "required" member
  ToolHandler handler;
};

constexpr const char* kDueDate = "마감일시. 날짜만: '2026-05-29' (로컬 자정), 날짜+시간: '2026-05-29T18:30:00+09:00'";
constexpr const char* kTitleFallback = "id 없을 때 쓰는 제목 부분 일치 (폴백)";
constexpr Property kPriority{"priority", Kind::priority, nullptr};

const Tool kTools[] = {
    {"kelvo_create_todo",
     "Kelvo에 할 일을 추가합니다. 개발 세션 중 발견한 버그·태스크·이슈를 즉시 등록하세요.",
     {{"title", Kind::text, "할 일 제목"},
      {"project", Kind::text, "프로젝트 이름 (선택)"},
      {"dueDate", Kind::text, kDueDate},
      kPriority,
      {"note", Kind::text, "메모/상세 설명 (선택)"}},
     {"title"},
     handlers::createTodo},
    {"kelvo_list_todos", "Kelvo의 미완료 할 일 목록을 조회합니다.", {}, {}, handlers::listTodos},
    {"kelvo_list_projects", "Kelvo의 프로젝트 목록을 조회합니다.", {}, {}, handlers::listProjects},
    {"kelvo_create_project",
     "Kelvo에 프로젝트를 생성합니다. 동명 프로젝트가 이미 있으면 새로 만들지 않고 기존 것을 반환합니다.",
     {{"name", Kind::text, "프로젝트 이름"},
      {"type", Kind::text, "유형 (예: 개인/회사/팀사이드/학습). 기본 '개인'"},
      {"color", Kind::text, "색상 hex (예: 'A78BFF'). 선택 — 미지정 시 기본 팔레트 색"},
      {"startDate", Kind::text, "시작일. 날짜만 '2026-07-04' 또는 ISO8601 (선택)"},
      {"endDate", Kind::text, "종료일. 날짜만 '2026-07-04' 또는 ISO8601 (선택)"}},
     {"name"},
     handlers::createProject},
    {"kelvo_update_todo",
     "Kelvo 할 일의 메모·제목·우선순위·마감일을 수정합니다. id(권장, list_todos의 [id])로 정확히 찾고, 없으면 title "
     "부분일치로 찾습니다.",
     {{"id", Kind::text, "수정할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", Kind::text, kTitleFallback},
      {"note", Kind::text, "메모/상세 설명"},
      {"newTitle", Kind::text, "새 제목"},
      kPriority,
      {"dueDate", Kind::text, kDueDate}},
     {},
     handlers::updateTodo},
    {"kelvo_complete_todo",
     "Kelvo의 할 일을 완료 처리합니다. id(권장, list_todos의 [id]) 또는 제목 일부로 찾습니다.",
     {{"id", Kind::text, "완료할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", Kind::text, kTitleFallback}},
     {},
     handlers::completeTodo},
    {"kelvo_delete_todo",
     "Kelvo의 할 일을 영구 삭제합니다(복구 불가). 완료 처리가 아니라 레코드 자체를 제거합니다. id(권장, list_todos의 "
     "[id]) 또는 제목 일부로 찾습니다.",
     {{"id", Kind::text, "삭제할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", Kind::text, kTitleFallback}},
     {},
     handlers::deleteTodo},
    {"kelvo_create_memo",
     "Kelvo에 메모를 작성합니다.",
     {{"title", Kind::text, "메모 제목"}, {"content", Kind::text, "메모 내용"}},
     {"title", "content"},
     handlers::createMemo},
    {"kelvo_surface",
     "Kelvo 화면 중앙에 카드를 띄워 Ardel에게 먼저 말을 겁니다. 메시지·맥락·처리 루트를 전달하면 카드로 표시됩니다. 즉시 "
     "surfaceId를 반환하며(논블로킹), Ardel의 결정은 kelvo_surface_responses로 수거하세요.",
     {{"message", Kind::text, "카드 본문 메시지"},
      {"surfaceId", Kind::text, "상관 키 (선택, 없으면 자동 생성)"},
      {"context", Kind::texts, "맥락 요약 줄 (선택)"},
      {"routes", Kind::routes, "처리 루트 (선택)"},
      {"issueCount", Kind::integer, "이슈 수 (선택, 게이지 표시)"},
      kPriority},
     {"message"},
     handlers::surface},
    {"kelvo_surface_responses",
     "Ardel이 surface 카드에서 내린 결정(승인/나중에 등)을 수거합니다. 호출 시 큐를 비웁니다(read+clear). JSON 배열 "
     "텍스트로 반환.",
     {},
     {},
     handlers::surfaceResponses},
};

json::Array stringArray(std::initializer_list<const char*> strings) {
  json::Array array;
  for (const char* s : strings) array.emplace_back(s);
  return array;
}

json::Object typeOnly(const char* type) {
  json::Object schema;
  schema["type"] = type;
  return schema;
}

json::Object routeSchema() {
  json::Object properties;
  for (const char* member : {"key", "title", "detail", "eta"}) properties[member] = typeOnly("string");
  json::Object schema = typeOnly("object");
  schema["properties"] = std::move(properties);
  schema["required"] = stringArray({"key", "title"});
  return schema;
}

const char* schemaType(Kind kind) {
  switch (kind) {
    case Kind::text:
    case Kind::priority: return "string";
    case Kind::integer: return "integer";
    case Kind::texts:
    case Kind::routes: return "array";
  }
  return "string";
}

json::Object propertySchema(const Property& property) {
  json::Object schema = typeOnly(schemaType(property.kind));
  if (property.description) schema["description"] = property.description;
  switch (property.kind) {
    case Kind::text:
    case Kind::integer: break;
    case Kind::priority: schema["enum"] = stringArray({"low", "medium", "high"}); break;
    case Kind::texts: schema["items"] = typeOnly("string"); break;
    case Kind::routes: schema["items"] = routeSchema(); break;
  }
  return schema;
}

bool isString(Kind kind) { return kind == Kind::text || kind == Kind::priority; }

/// Whether the argument `property` names is there and of the declared kind.
bool hasKind(const Property& property, const json::Object& arguments) {
  switch (property.kind) {
    case Kind::text:
    case Kind::priority: return json::getString(arguments, property.name).has_value();
    case Kind::integer: return json::getInteger(arguments, property.name).has_value();
    case Kind::texts: return json::getStringArray(arguments, property.name) != nullptr;
    case Kind::routes: return json::getObjectArray(arguments, property.name) != nullptr;
  }
  return false;
}

/// Moves the argument `property` names from `arguments` into `params` when it
/// is of the declared kind; an integer goes as the integer it stands for (2.0 as 2).
void moveArgument(const Property& property, json::Object& arguments, json::Object& params) {
  if (!hasKind(property, arguments)) return;
  json::Value& argument = *json::getValue(arguments, property.name);
  if (property.kind == Kind::integer)
    params[property.name] = *json::asInteger(argument);
  else
    params[property.name] = std::move(argument);
}

/// The parameter object of a call: every declared argument that has its
/// declared kind, unchanged; anything else is left behind. The strings come
/// first, then the others, each in declaration order, whatever order the
/// client wrote them in, so that a call always puts its parameters on the
/// socket in one order. It shares the arguments' storage, so that a move
/// between the two is a move and not a copy.
json::Object parametersFor(const Tool& tool, json::Object& arguments) {
  json::Object params = json::objectBeside(arguments);
  for (bool strings : {true, false})
    for (const Property& property : tool.properties)
      if (isString(property.kind) == strings) moveArgument(property, arguments, params);
  return params;
}

json::Object definition(const Tool& tool) {
  json::Object properties;
  for (const Property& property : tool.properties) properties[property.name] = propertySchema(property);
  json::Object inputSchema = typeOnly("object");
  inputSchema["properties"] = std::move(properties);
  if (tool.required.size() > 0) inputSchema["required"] = stringArray(tool.required);
  json::Object definition;
  definition["name"] = tool.name;
  definition["description"] = tool.description;
  definition["inputSchema"] = std::move(inputSchema);
  return definition;
}

}  // namespace

std::string toolsListResult() {
  json::Array tools;
  for (const Tool& tool : kTools) tools.emplace_back(definition(tool));
  json::Object result;
  result["tools"] = std::move(tools);
  return json::encode(result);
}

std::optional<Outcome> runTool(std::string_view name, json::Object& arguments, const Bridge& bridge) {
  for (const Tool& tool : kTools)
    if (name == tool.name) return tool.handler(parametersFor(tool, arguments), bridge);
  return std::nullopt;
}

}  // namespace kelvo
