// kelvo_create_todo, kelvo_update_todo, kelvo_complete_todo, kelvo_delete_todo.
// The server resolves nothing itself: it forwards the string arguments the
// catalogue declares and the app finds, changes and reports the todo.
#include "json/read.h"
#include "tools/answer.h"
#include "tools/handlers.h"

namespace kelvo::handlers {

namespace {

constexpr std::string_view kTitleRequired = "title required";
constexpr std::string_view kIdOrTitleRequired = "id or title required";
constexpr std::string_view kAdded = "✓ 할 일 추가: ";
constexpr std::string_view kUpdated = "✓ 수정: ";
constexpr std::string_view kCompleted = "✓ 완료: ";
constexpr std::string_view kDeleted = "\U0001F5D1 삭제: ";  // the wastebasket alone, no variation selector
constexpr std::string_view kRefused = "❌ ";

/// Update, complete and delete: the todo is named by "id" or by a part of its
/// "title" (both go along when both are given). The text names the title the
/// app reports; a refusal shows the app's own error text.
Outcome changeTodo(const json::Object& params, const Bridge& bridge, std::string_view action,
                   std::string_view successPrefix) {
  if (!json::getString(params, "id") && !json::getString(params, "title")) return ArgumentError{kIdOrTitleRequired};
  AppAnswer answer = bridge.callKelvo(action, params);
  if (!answer) return ConnectionFailure{answer.reach};
  if (answer::succeeded(*answer)) {
    if (const json::Object* data = json::getObject(*answer, "data"))
      if (auto title = json::getString(*data, "title")) return quotedText(successPrefix, *title);
  }
  if (auto error = json::getString(*answer, "error")) return TextResult{std::string(kRefused) + std::string(*error)};
  return ConnectionFailure{answer.reach};
}

}  // namespace

Outcome createTodo(const json::Object& params, const Bridge& bridge) {
  auto title = json::getString(params, "title");
  if (!title) return ArgumentError{kTitleRequired};
  AppAnswer answer = bridge.callKelvo("create_todo", params);
  // Only "success" is read: a refusal shows no app text, and the todo is named
  // by the title the client sent.
  if (!answer || !answer::succeeded(*answer)) return ConnectionFailure{answer.reach};
  return quotedText(kAdded, *title);
}

Outcome updateTodo(const json::Object& params, const Bridge& bridge) {
  return changeTodo(params, bridge, "update_todo", kUpdated);
}

Outcome completeTodo(const json::Object& params, const Bridge& bridge) {
  return changeTodo(params, bridge, "complete_todo", kCompleted);
}

Outcome deleteTodo(const json::Object& params, const Bridge& bridge) {
  return changeTodo(params, bridge, "delete_todo", kDeleted);
}

}  // namespace kelvo::handlers
