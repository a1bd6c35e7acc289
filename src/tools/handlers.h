// The ten tool handlers, one function each.
#ifndef KELVO_TOOLS_HANDLERS_H
#define KELVO_TOOLS_HANDLERS_H

#include "tools/outcome.h"

namespace kelvo::handlers {

Outcome createTodo(const json::Object& arguments);
Outcome updateTodo(const json::Object& arguments);
Outcome completeTodo(const json::Object& arguments);
Outcome deleteTodo(const json::Object& arguments);
Outcome listTodos(const json::Object& arguments);
Outcome listProjects(const json::Object& arguments);
Outcome createProject(const json::Object& arguments);
Outcome createMemo(const json::Object& arguments);
Outcome surface(const json::Object& arguments);
Outcome surfaceResponses(const json::Object& arguments);

}  // namespace kelvo::handlers

#endif
