// JSON-RPC method dispatch: which messages are answered, and how.
#ifndef KELVO_PROTOCOL_DISPATCH_H
#define KELVO_PROTOCOL_DISPATCH_H

#include "bridge/client.h"
#include "json/value.h"
#include "tools/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo {

/// A JSON-RPC error answer: its message is `message` followed by `detail`
/// (a name from the request, which lives until the answer is written), so
/// that a long method name is not copied into a message of its own.
struct ErrorReply {
  std::int64_t code;
  std::string_view message;
  std::string_view detail = {};
};

/// A "result" that is already compact JSON text (the fixed tools/list answer).
struct EncodedResult {
  std::string_view json;
};

/// The answer to one request: a "result" value, or its JSON text, or a tool's
/// text (a "result" of one text item), or an error.
using Reply = std::variant<json::Value, EncodedResult, TextResult, ErrorReply>;

inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

/// Handles one decoded message: the response line when it has an "id"
/// member, nothing at all when it has none (notifications included). A tool
/// call's arguments are moved out of `message` into the parameter object, and
/// the tool calls the app through `bridge`.
std::optional<std::string> handleRequest(json::Object& message, const Bridge& bridge);

}  // namespace kelvo

#endif
