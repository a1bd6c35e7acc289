// The JSON-RPC response lines: the server's only output, one message a line.
// They are built here and written by the read loop.
#ifndef KELVO_PROTOCOL_RESPONSE_H
#define KELVO_PROTOCOL_RESPONSE_H

#include "json/value.h"
#include "tools/escaped_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

/// The id a response carries: an integer (2.0 counts as 2) or a string; every
/// other id, and a missing one (nullptr), gives no "id" member at all.
std::optional<json::Value> echoedId(const json::Value* id);

/// The response line, with its single trailing line feed.
std::string encodeResult(const json::Value* id, const json::Value& result);
/// The same for a result that is already compact JSON text.
std::string encodeResultJson(const json::Value* id, std::string_view resultJson);
/// The same for a tool result of one text item: {"content":[{"type":"text","text":...}]},
/// with `text` escaped straight into the line.
std::string encodeTextResult(const json::Value* id, std::string_view text);
/// The same for text already escaped for the line, which goes in as it is.
std::string encodeTextResult(const json::Value* id, const EscapedText& text);
/// An error line whose "message" is `message` followed by `detail`, escaped
/// straight into the line.
std::string encodeError(const json::Value* id, std::int64_t code, std::string_view message,
                        std::string_view detail = {});

}  // namespace kelvo

#endif
