// The tools/call frame: selects the handler by name and maps its outcome onto
// the wire. Every tool result is {"content":[...]} and nothing else.
#ifndef KELVO_PROTOCOL_TOOL_CALL_H
#define KELVO_PROTOCOL_TOOL_CALL_H

#include "json/value.h"
#include "protocol/dispatch.h"
#include "tools/outcome.h"

namespace kelvo {

/// The reply to a "tools/call" message, whose tool calls the app through `bridge`.
Reply callTool(json::Object& message, const Bridge& bridge);

}  // namespace kelvo

#endif
