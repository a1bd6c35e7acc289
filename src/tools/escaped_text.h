// A tool's text already written as the inside of a JSON string literal, as
// the response line carries it: a handler that renders a long text escaped
// at once (the listing) hands it over so, and the response line takes it in
// as it is. A type of its own, so that a plain string cannot pass for it.
#ifndef KELVO_TOOLS_ESCAPED_TEXT_H
#define KELVO_TOOLS_ESCAPED_TEXT_H

#include <string>
#include <utility>

namespace kelvo {

class EscapedText {
 public:
  /// `escaped`, which the caller guarantees is the inside of a JSON string
  /// literal: UTF-8 throughout, and every '"', '\\' and control character
  /// (U+0000 to U+001F) written as an escape. It goes into the response line
  /// unchecked.
  static EscapedText fromEscaped(std::string escaped) { return EscapedText(std::move(escaped)); }

  const std::string& str() const { return text_; }

 private:
  explicit EscapedText(std::string escaped) : text_(std::move(escaped)) {}

  std::string text_;
};

}  // namespace kelvo

#endif
