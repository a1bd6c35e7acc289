// The ten tool handlers, one function each, of the type ToolHandler.
#ifndef KELVO_TOOLS_HANDLERS_H
#define KELVO_TOOLS_HANDLERS_H

#include "json/value.h"
#include "tools/outcome.h"

namespace kelvo::handlers {

Outcome createTodo(const json::Object& params, const Bridge& bridge);
Outcome updateTodo(const json::Object& params, const Bridge& bridge);
Outcome completeTodo(const json::Object& params, const Bridge& bridge);
Outcome deleteTodo(const json::Object& params, const Bridge& bridge);
Outcome listTodos(const json::Object& params, const Bridge& bridge);
Outcome listProjects(const json::Object& params, const Bridge& bridge);
Outcome createProject(const json::Object& params, const Bridge& bridge);
Outcome createMemo(const json::Object& params, const Bridge& bridge);
Outcome surface(const json::Object& params, const Bridge& bridge);
Outcome surfaceResponses(const json::Object& params, const Bridge& bridge);

}  // namespace kelvo::handlers

#endif
