#include "protocol/response.h"

#include "json/document.h"
#include "json/encode.h"
#include "json/read.h"

#include <string>

namespace kelvo {

std::optional<json::Value> echoedId(const json::Value* id) {
  if (!id) return std::nullopt;
  if (auto n = json::asInteger(*id)) return json::Value(*n);
  if (json::asString(*id)) return json::copyOf(*id);  // not bound to the request's arena
  return std::nullopt;
}

namespace {

// Compact JSON is written member by member, so the message can be put
// together from the payload's text; the payload is never copied as a value.
// messageHead writes the message up to `"member":`, with room for
// `payloadSize` more bytes and the end.
std::string messageHead(const json::Value* id, std::string_view member, std::size_t payloadSize) {
  std::string line = R"({"jsonrpc":"2.0")";
  if (auto echoed = echoedId(id)) {
    line += R"(,"id":)";
    line += json::encode(*echoed);
  }
  line.reserve(line.size() + member.size() + payloadSize + 6);
  line += ",\"";
  line += member;
  line += "\":";
  return line;
}

std::string encodeMessage(const json::Value* id, std::string_view member, std::string_view payloadJson) {
  std::string line = messageHead(id, member, payloadJson.size());
  line += payloadJson;
  line += "}\n";
  return line;
}

}  // namespace

std::string encodeResult(const json::Value* id, const json::Value& result) {
  return encodeMessage(id, "result", json::encode(result));
}

std::string encodeResultJson(const json::Value* id, std::string_view resultJson) {
  return encodeMessage(id, "result", resultJson);
}

namespace {

/// A text result's line: `text` escaped straight into it, or, already
/// `escaped`, copied in. Either way a long text is copied once, with room
/// for a few escapes.
std::string textResult(const json::Value* id, std::string_view text, bool escaped) {
  std::string line = messageHead(id, "result", text.size() + (escaped ? 0 : text.size() / 16) + 64);
  line += R"({"content":[{"type":"text","text":")";
  if (escaped)
    line += text;
  else
    json::appendStringContent(line, text);
  line += "\"}]}}\n";
  return line;
}

}  // namespace

std::string encodeTextResult(const json::Value* id, std::string_view text) { return textResult(id, text, false); }

std::string encodeTextResult(const json::Value* id, const EscapedText& text) {
  return textResult(id, text.str(), true);
}

std::string encodeError(const json::Value* id, std::int64_t code, std::string_view message, std::string_view detail) {
  // Written member by member, like a text result, so that a long name echoed
  // in the message is copied once, into the line.
  std::size_t size = message.size() + detail.size();
  std::string line = messageHead(id, "error", size + size / 16 + 64);
  line += R"({"code":)";
  line += std::to_string(code);
  line += R"(,"message":")";
  json::appendStringContent(line, message);
  json::appendStringContent(line, detail);
  line += "\"}}\n";
  return line;
}

}  // namespace kelvo
