// The tool table: one entry per tool, which is both what tools/list announces
// and what tools/call dispatches on, so the two cannot drift apart.
#ifndef KELVO_PROTOCOL_CATALOGUE_H
#define KELVO_PROTOCOL_CATALOGUE_H

#include "json/json.h"
#include "tools/outcome.h"

#include <string>
#include <string_view>

namespace kelvo {

/// The tools/list result as compact JSON text: {"tools": [...]} with the ten
/// tool definitions ("name", "description", "inputSchema") in catalogue order.
std::string toolsListResult();

/// The handler of a tool, by exact, case-sensitive name; nullptr when no tool has it.
ToolHandler findTool(std::string_view name);

}  // namespace kelvo

#endif
