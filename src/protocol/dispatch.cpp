#include "protocol/dispatch.h"

#include "protocol/catalogue.h"
#include "protocol/tool_call.h"
#include "protocol/response.h"
#include "json/read.h"

#include <string_view>

namespace kelvo {

namespace {

constexpr const char* kDefaultProtocolVersion = "2024-11-05";

Reply initialize(json::Object& message, const Bridge&) {
  std::string_view version = kDefaultProtocolVersion;
  if (const json::Object* params = json::getObject(message, "params"))
    version = json::getString(*params, "protocolVersion").value_or(version);
  json::Object serverInfo;
  serverInfo["name"] = "kelvo";
  serverInfo["version"] = "1.0.0";
  json::Object capabilities;
  capabilities["tools"] = json::Object();
  json::Object result;
  result["protocolVersion"] = version;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(serverInfo);
  return json::Value(std::move(result));
}

Reply listTools(json::Object&, const Bridge&) {
  // The catalogue never changes, so its text is made once, on first use.
  static const std::string kToolsList = toolsListResult();
  return EncodedResult{kToolsList};
}

struct Method {
  std::string_view name;
  Reply (*handle)(json::Object& message, const Bridge& bridge);
};

constexpr Method kMethods[] = {
    {"initialize", initialize},
    {"tools/list", listTools},
    {"tools/call", callTool},
};

/// The reply to a message that carries an "id", by its method.
Reply replyTo(json::Object& message, const Bridge& bridge) {
  std::string_view method = json::getString(message, "method").value_or("");
  for (const Method& m : kMethods)
    if (m.name == method) return m.handle(message, bridge);
  return ErrorReply{kMethodNotFound, "method not found: ", method};
}

}  // namespace

std::optional<std::string> handleRequest(json::Object& message, const Bridge& bridge) {
  const json::Value* id = json::getValue(message, "id");
  if (!id) return std::nullopt;
  Reply reply = replyTo(message, bridge);
  if (auto* error = std::get_if<ErrorReply>(&reply)) return encodeError(id, error->code, error->message, error->detail);
  if (auto* encoded = std::get_if<EncodedResult>(&reply)) return encodeResultJson(id, encoded->json);
  if (auto* text = std::get_if<TextResult>(&reply))
    return text->escaped() ? encodeTextResult(id, *text->escaped()) : encodeTextResult(id, text->text());
  return encodeResult(id, std::get<json::Value>(reply));
}

}  // namespace kelvo
