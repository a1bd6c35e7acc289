// JSON-RPC method dispatch: which messages are answered, and how.
#ifndef KELVO_PROTOCOL_DISPATCH_H
#define KELVO_PROTOCOL_DISPATCH_H

#include "json/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo {

/// A JSON-RPC error answer.
struct ErrorReply {
  std::int64_t code;
  std::string message;
};

/// A "result" that is already compact JSON text (the fixed tools/list answer).
struct ResultText {
  std::string_view json;
};

/// The answer to one request: a "result" value, or its text, or an error.
using Reply = std::variant<json::Value, ResultText, ErrorReply>;

inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

/// The reply to a message that carries an "id", by its method.
Reply replyTo(const json::Object& message);

/// Handles one decoded message: one response when it has an "id" member,
/// nothing at all when it has none (notifications included).
void handleRequest(const json::Object& message);

}  // namespace kelvo

#endif
