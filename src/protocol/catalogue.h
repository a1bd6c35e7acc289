// The tool table: one entry per tool, which is what tools/list announces,
// what tools/call dispatches on, and which arguments go to the app, so the
// three cannot drift apart.
#ifndef KELVO_PROTOCOL_CATALOGUE_H
#define KELVO_PROTOCOL_CATALOGUE_H

#include "json/value.h"
#include "tools/outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// The tools/list result as compact JSON text: {"tools": [...]} with the ten
/// tool definitions ("name", "description", "inputSchema") in catalogue order.
std::string toolsListResult();

/// Calls the tool of that exact, case-sensitive name with the parameter object
/// its declared arguments make, moved out of `arguments` (so a large argument
/// is never copied), and `bridge`; absent when no tool has the name.
std::optional<Outcome> runTool(std::string_view name, json::Object& arguments, const Bridge& bridge);

}  // namespace kelvo

#endif
