// The app's answer to the todo listing, {"data":{"todos":[...]}}, read in one
// pass over the received bytes: the four members of every todo that the
// listing shows, with no value tree. The scanner checks every byte as strictly
// as json::decodeObject() does, and takes an answer only when it is sure that
// the decoder takes it too and reads the same four members from it; every
// other answer it hands over to the decoder, which then decides as it does
// for any answer.
#ifndef KELVO_TOOLS_LISTING_ANSWER_H
#define KELVO_TOOLS_LISTING_ANSWER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::listing {

/// One of a todo's texts as the listing shows it, and whether it is written
/// into the response line as it is: `plain` when no character of it needs an
/// escape in a JSON string.
struct Text {
  const char* data = "";
  std::uint32_t size = 0;
  bool plain = true;

  std::string_view view() const { return {data, size}; }
};

/// The four members of a todo that the listing reads; a missing one, and one
/// that is not a string, is "".
struct Todo {
  Text id, title, dueDate, project;
};

/// The memory a listing may still take of its answer's decoding allowance.
class Allowance {
 public:
  explicit Allowance(std::size_t bytes) : left_(bytes) {}
  /// Takes `bytes` of it; false, taking nothing, when that is more than is left.
  bool take(std::size_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  std::size_t left_;
};

/// The todos of an answer the scanner took. Their texts lie in the answer,
/// which must outlive them, or, where they hold escapes, in memory of their own.
class ScannedTodos {
 public:
  const std::vector<Todo>& todos() const { return todos_; }
  /// What decodeObject() may spend on the answer at most (json::DecodeCost), as reckoned.
  std::size_t decodeBound() const { return decodeBound_; }

 private:
  friend class Scanner;
  friend std::optional<ScannedTodos> scanAnswer(std::string_view text, std::size_t room, Allowance& allowance);
  std::vector<Todo> todos_;
  std::vector<std::unique_ptr<char[]>> unescaped_;
  std::string padded_;  // the answer, when it came with too few zero bytes after it
  std::size_t decodeBound_ = 0;
};

/// Reads the listing's answer `text`, followed by `room` zero bytes that may
/// be read. Absent when it hands the answer over: one of another shape, or
/// with "data", "todos" or one of the four members given twice, an escaped
/// key where keys are matched, nesting deeper than a few dozen levels, a
/// number that might not be a double, an escape of a lone surrogate, any
/// text that is not JSON; and one whose rows, or what decodeObject() might
/// spend on it, would take more than `allowance` has (the rows are taken
/// from it, the decoder's share is only reckoned).
std::optional<ScannedTodos> scanAnswer(std::string_view text, std::size_t room, Allowance& allowance);

/// The first byte of `text` that a JSON string must escape (a quote, a
/// backslash, a control character), or text.size() when there is none.
std::size_t firstToEscape(std::string_view text);

}  // namespace kelvo::listing

#endif
