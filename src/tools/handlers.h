// The ten tool handlers, one function each, of the type ToolHandler.
#ifndef KELVO_TOOLS_HANDLERS_H
#define KELVO_TOOLS_HANDLERS_H

#include "tools/outcome.h"

namespace kelvo::handlers {

Outcome createTodo(const json::Object& params);
Outcome updateTodo(const json::Object& params);
Outcome completeTodo(const json::Object& params);
Outcome deleteTodo(const json::Object& params);
Outcome listTodos(const json::Object& params);
Outcome listProjects(const json::Object& params);
Outcome createProject(const json::Object& params);
Outcome createMemo(const json::Object& params);
Outcome surface(const json::Object& params);
Outcome surfaceResponses(const json::Object& params);

}  // namespace kelvo::handlers

#endif
