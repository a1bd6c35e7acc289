#include "tools/handlers.h"
namespace kelvo::handlers {
Outcome createTodo(const json::Object&) { return ConnectionFailure{}; }
Outcome updateTodo(const json::Object&) { return ConnectionFailure{}; }
Outcome completeTodo(const json::Object&) { return ConnectionFailure{}; }
Outcome deleteTodo(const json::Object&) { return ConnectionFailure{}; }
Outcome listTodos(const json::Object&) { return ConnectionFailure{}; }
Outcome listProjects(const json::Object&) { return ConnectionFailure{}; }
Outcome createProject(const json::Object&) { return ConnectionFailure{}; }
Outcome createMemo(const json::Object&) { return ConnectionFailure{}; }
Outcome surface(const json::Object&) { return ConnectionFailure{}; }
Outcome surfaceResponses(const json::Object&) { return ConnectionFailure{}; }
}
