// How a tool handler ends: an argument error, a text for the user, or the
// connection-failure guidance. The tools/call frame turns it into the response.
#ifndef KELVO_TOOLS_OUTCOME_H
#define KELVO_TOOLS_OUTCOME_H

#include "bridge/client.h"
#include "json/value.h"
#include "tools/escaped_text.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvo {

/// A required argument is missing or of the wrong type; JSON-RPC error -32602.
struct ArgumentError {
  std::string_view message;
};

/// The tool's answer text: plain, which the response line escapes as it
/// takes it in, or EscapedText, which it takes in as it is.
class TextResult {
 public:
  explicit TextResult(std::string plain) : text_(std::move(plain)) {}
  explicit TextResult(EscapedText escaped) : text_(std::move(escaped)) {}

  /// The text when it came escaped; null for plain text.
  const EscapedText* escaped() const { return std::get_if<EscapedText>(&text_); }
  /// The text as it came: plain, or escaped when escaped() is set.
  const std::string& text() const {
    const EscapedText* e = escaped();
    return e ? e->str() : std::get<std::string>(text_);
  }

 private:
  std::variant<std::string, EscapedText> text_;
};

/// The app could not be reached or its answer could not be used; the text
/// follows from how far the bridge call got.
struct ConnectionFailure {
  Reach reach;
};

using Outcome = std::variant<ArgumentError, TextResult, ConnectionFailure>;

/// A tool handler: checks its arguments in `params` (the arguments the
/// catalogue declares for the tool, where they have the declared type; any
/// other is absent), makes at most one call of `bridge` with them, and
/// renders the answer.
using ToolHandler = Outcome (*)(const json::Object& params, const Bridge& bridge);

/// `prefix` followed by `name` in double quotes, the name inserted as it is.
inline TextResult quotedText(std::string_view prefix, std::string_view name) {
  std::string text(prefix);
  text += '"';
  text += name;
  text += '"';
  return TextResult{std::move(text)};
}

}  // namespace kelvo

#endif
