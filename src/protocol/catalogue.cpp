#include "protocol/catalogue.h"

#include "tools/handlers.h"

#include <initializer_list>
#include <utility>

namespace kelvo {

namespace {

/// What a property schema carries beside "type" and "description".
enum class Extra { None, PriorityEnum, StringItems, RouteItems };

struct Property {
  const char* name;
  const char* type;
  const char* description;  // nullptr: the schema has no "description"
  Extra extra = Extra::None;
};

struct Tool {
  const char* name;
  const char* description;
  std::initializer_list<Property> properties;
  std::initializer_list<const char*> required;  // empty: no "required" member
  ToolHandler handler;
};

constexpr const char* kDueDate =
    "마감일시. 날짜만: '2026-05-29' (로컬 자정), 날짜+시간: '2026-05-29T18:30:00+09:00'";
constexpr const char* kTitleFallback = "id 없을 때 쓰는 제목 부분 일치 (폴백)";
constexpr Property kPriority{"priority", "string", nullptr, Extra::PriorityEnum};

const Tool kTools[] = {
    {"kelvo_create_todo",
     "Kelvo에 할 일을 추가합니다. 개발 세션 중 발견한 버그·태스크·이슈를 즉시 등록하세요.",
     {{"title", "string", "할 일 제목"},
      {"project", "string", "프로젝트 이름 (선택)"},
      {"dueDate", "string", kDueDate},
      kPriority,
      {"note", "string", "메모/상세 설명 (선택)"}},
     {"title"},
     handlers::createTodo},
    {"kelvo_list_todos", "Kelvo의 미완료 할 일 목록을 조회합니다.", {}, {}, handlers::listTodos},
    {"kelvo_list_projects", "Kelvo의 프로젝트 목록을 조회합니다.", {}, {}, handlers::listProjects},
    {"kelvo_create_project",
     "Kelvo에 프로젝트를 생성합니다. 동명 프로젝트가 이미 있으면 새로 만들지 않고 기존 것을 반환합니다.",
     {{"name", "string", "프로젝트 이름"},
      {"type", "string", "유형 (예: 개인/회사/팀사이드/학습). 기본 '개인'"},
      {"color", "string", "색상 hex (예: 'A78BFF'). 선택 — 미지정 시 기본 팔레트 색"},
      {"startDate", "string", "시작일. 날짜만 '2026-07-04' 또는 ISO8601 (선택)"},
      {"endDate", "string", "종료일. 날짜만 '2026-07-04' 또는 ISO8601 (선택)"}},
     {"name"},
     handlers::createProject},
    {"kelvo_update_todo",
     "Kelvo 할 일의 메모·제목·우선순위·마감일을 수정합니다. id(권장, list_todos의 [id])로 정확히 찾고, 없으면 title "
     "부분일치로 찾습니다.",
     {{"id", "string", "수정할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", "string", kTitleFallback},
      {"note", "string", "메모/상세 설명"},
      {"newTitle", "string", "새 제목"},
      kPriority,
      {"dueDate", "string", kDueDate}},
     {},
     handlers::updateTodo},
    {"kelvo_complete_todo",
     "Kelvo의 할 일을 완료 처리합니다. id(권장, list_todos의 [id]) 또는 제목 일부로 찾습니다.",
     {{"id", "string", "완료할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", "string", kTitleFallback}},
     {},
     handlers::completeTodo},
    {"kelvo_delete_todo",
     "Kelvo의 할 일을 영구 삭제합니다(복구 불가). 완료 처리가 아니라 레코드 자체를 제거합니다. id(권장, list_todos의 "
     "[id]) 또는 제목 일부로 찾습니다.",
     {{"id", "string", "삭제할 할 일 id (list_todos의 [id], 전체 또는 앞 8자). 권장."},
      {"title", "string", kTitleFallback}},
     {},
     handlers::deleteTodo},
    {"kelvo_create_memo",
     "Kelvo에 메모를 작성합니다.",
     {{"title", "string", "메모 제목"}, {"content", "string", "메모 내용"}},
     {"title", "content"},
     handlers::createMemo},
    {"kelvo_surface",
     "Kelvo 화면 중앙에 카드를 띄워 Ardel에게 먼저 말을 겁니다. 메시지·맥락·처리 루트를 전달하면 카드로 표시됩니다. 즉시 "
     "surfaceId를 반환하며(논블로킹), Ardel의 결정은 kelvo_surface_responses로 수거하세요.",
     {{"message", "string", "카드 본문 메시지"},
      {"surfaceId", "string", "상관 키 (선택, 없으면 자동 생성)"},
      {"context", "array", "맥락 요약 줄 (선택)", Extra::StringItems},
      {"routes", "array", "처리 루트 (선택)", Extra::RouteItems},
      {"issueCount", "integer", "이슈 수 (선택, 게이지 표시)"},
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

json::Object propertySchema(const Property& property) {
  json::Object schema = typeOnly(property.type);
  if (property.description) schema["description"] = property.description;
  switch (property.extra) {
    case Extra::None: break;
    case Extra::PriorityEnum: schema["enum"] = stringArray({"low", "medium", "high"}); break;
    case Extra::StringItems: schema["items"] = typeOnly("string"); break;
    case Extra::RouteItems: schema["items"] = routeSchema(); break;
  }
  return schema;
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

ToolHandler findTool(std::string_view name) {
  for (const Tool& tool : kTools)
    if (name == tool.name) return tool.handler;
  return nullptr;
}

}  // namespace kelvo
