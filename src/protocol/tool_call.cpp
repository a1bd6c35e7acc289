#include "protocol/tool_call.h"

#include "bridge/failure.h"
#include "json/read.h"
#include "protocol/catalogue.h"

namespace kelvo {

namespace {

json::Value toolResult(json::Array content) {
  json::Object result;
  result["content"] = std::move(content);
  return json::Value(std::move(result));
}

struct OutcomeToReply {
  Reply operator()(const ArgumentError& e) const { return ErrorReply{kInvalidParams, e.message}; }
  Reply operator()(TextResult& t) const { return std::move(t); }
  Reply operator()(const ConnectionFailure& f) const { return toolResult(connectionFailure(f.reach)); }
};

}  // namespace

Reply callTool(json::Object& message, const Bridge& bridge) {
  json::Object noParams, noArguments;  // stand-ins for a call without them
  json::Object* params = json::getObject(message, "params");
  if (!params) params = &noParams;
  std::string_view name = json::getString(*params, "name").value_or("");
  json::Object* arguments = json::getObject(*params, "arguments");
  if (!arguments) arguments = &noArguments;
  std::optional<Outcome> outcome = runTool(name, *arguments, bridge);
  if (!outcome) return ErrorReply{kMethodNotFound, "unknown tool: ", name};
  return std::visit(OutcomeToReply{}, *outcome);
}

}  // namespace kelvo
