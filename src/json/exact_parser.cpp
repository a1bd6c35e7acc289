// The literal-reading path of the decoder: Boost.JSON's parser, every number
// re-read from its literal, for the texts simdjson cannot carry or is not
// worth its memory for.
#include "json/decoding.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <cstring>
#include <utility>
#include <vector>

namespace kelvo::json::decoding {

namespace {

using boost::json::value_stack;

/// The string literals of a text, keys included, in the order in which a
/// parser meets them, walked once from the front: each asked for after the
/// ones before it. Outside a string every quote opens one.
class StringLiterals {
 public:
  explicit StringLiterals(std::string_view text) : text_(text) {}

  /// The length between its quotes of string number `ordinal` (from 0), an
  /// upper bound on what it decodes to.
  std::size_t length(std::size_t ordinal) {
    for (;;) {
      std::size_t open = text_.find('"', at_);
      if (open == std::string_view::npos) return text_.size() - std::min(at_, text_.size());
      std::size_t close = closingQuote(text_, open + 1);
      at_ = close + 1;
      if (seen_++ == ordinal) return close - open - 1;
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;    // the next string begins at or after this offset
  std::size_t seen_ = 0;  // strings walked over
};

/// Boost.JSON's own value builder, with every number re-read from its literal.
///
/// The text is fed to the parser whole, in one call, so that it never stops
/// inside a string: resuming one (Boost.JSON 1.81) can corrupt it. A string
/// arrives in parts only where it holds an escape; the stack would hold such
/// a string once more beside the value and then copy it, so a long one (a
/// memo's content) would be there three times with the text. It is written
/// straight into a string of the value's storage instead, sized from its
/// literal once it is known to be long, and stands in the stack as a marker
/// (bytes that are not UTF-8, so no decoded string is one) until the value is
/// complete.
struct ExactNumbers {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  using sv = boost::json::string_view;
  using ec_t = boost::json::error_code;

  explicit ExactNumbers(std::string_view text, boost::json::storage_ptr stackStorage)
      : stack(std::move(stackStorage)), literals(text) {}

  value_stack stack;
  boost::json::storage_ptr sp;  // the value's
  StringLiterals literals;
  std::size_t strings = 0;  // keys and strings complete so far: the ordinal of the next one
  std::string number;       // the literal of the number being read
  std::string partial;      // a string so far, while it is short
  std::optional<boost::json::string> longString;  // a long string so far
  std::vector<boost::json::string> longStrings;   // complete, in marker order
  bool literalRefused = false;  // a number literal that stands for no double

  static constexpr std::size_t kLongString = std::size_t(1) << 20;
  static constexpr char kMarker = '\xff';

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t n, ec_t&) { return stack.push_object(n), true; }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) { return stack.push_array(n), true; }
  bool on_key_part(sv s, std::size_t, ec_t&) { return stack.push_chars(s), true; }
  bool on_key(sv s, std::size_t, ec_t&) { return ++strings, stack.push_key(s), true; }
  bool on_string_part(sv s, std::size_t total, ec_t&) {
    if (longString) return longString->append(s), true;
    if (total < kLongString) return partial.append(s.data(), s.size()), true;
    longString.emplace(sp);
    longString->reserve(literals.length(strings));
    longString->append(partial);
    longString->append(s);
    partial.clear();
    partial.shrink_to_fit();
    return true;
  }
  bool on_string(sv s, std::size_t, ec_t&) {
    ++strings;
    if (longString) {
      longString->append(s);
      longStrings.push_back(std::move(*longString));
      longString.reset();
      char marker[1 + sizeof(std::size_t)] = {kMarker};
      std::size_t index = longStrings.size() - 1;
      std::memcpy(marker + 1, &index, sizeof index);
      stack.push_string({marker, sizeof marker});
    } else if (!partial.empty()) {
      partial.append(s.data(), s.size());
      stack.push_string(partial);
      partial.clear();
    } else {
      stack.push_string(s);
    }
    return true;
  }
  /// Puts the long strings in place of their markers.
  void placeLongStrings(Value& value) {
    if (auto* s = value.if_string()) {
      std::size_t index;
      if (s->size() != 1 + sizeof index || (*s)[0] != kMarker) return;
      std::memcpy(&index, s->data() + 1, sizeof index);
      *s = std::move(longStrings[index]);  // one storage: a move
    } else if (auto* object = value.if_object()) {
      for (auto& member : *object) placeLongStrings(member.value());
    } else if (auto* array = value.if_array()) {
      for (Value& element : *array) placeLongStrings(element);
    }
  }
  bool on_number_part(sv s, ec_t&) { return number.append(s.data(), s.size()), true; }
  bool on_int64(std::int64_t i, sv, ec_t&) { return number.clear(), stack.push_int64(i), true; }
  bool on_uint64(std::uint64_t u, sv, ec_t&) { return number.clear(), stack.push_uint64(u), true; }
  bool on_double(double, sv s, ec_t& ec) {
    number.append(s.data(), s.size());
    auto d = numberOf(number);
    number.clear();
    if (!d) {
      literalRefused = true;
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    stack.push_double(*d);
    return true;
  }
  bool on_bool(bool b, ec_t&) { return stack.push_bool(b), true; }
  bool on_null(ec_t&) { return stack.push_null(), true; }
  bool on_comment_part(sv, ec_t&) { return false; }  // comments are not JSON
  bool on_comment(sv, ec_t&) { return false; }
};

/// How Boost.JSON's parse of a text ended.
enum class Parsed { decoded, refused, exponentTooLong };

/// Decodes `text` with Boost.JSON's parser into `tree`. exponentTooLong
/// where the parser gave up on an exponent it cannot count, which may still
/// be a number (a zero).
Parsed parseExactly(std::string_view text, Tree& tree) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<ExactNumbers> parser(options, text, boost::json::storage_ptr(&tree.budget));
  ExactNumbers& handler = parser.handler();
  handler.stack.reset(tree.root.storage());
  handler.sp = tree.root.storage();
  boost::json::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == boost::json::error::exponent_overflow && !handler.literalRefused) return Parsed::exponentTooLong;
  if (ec || used != text.size() || !parser.done()) return Parsed::refused;
  tree.root = handler.stack.release();
  if (!handler.longStrings.empty()) handler.placeLongStrings(tree.root);
  return Parsed::decoded;
}

}  // namespace

std::unique_ptr<Tree> decodeExactly(std::string_view text) {
  auto tree = std::make_unique<Tree>();
  const std::size_t allowance = allowanceFor(text.size());
  tree->budget.limitTo(allowance - text.size());
  switch (parseExactly(text, *tree)) {
    case Parsed::decoded: return tree;
    case Parsed::refused: return nullptr;
    case Parsed::exponentTooLong: break;
  }
  // The rewritten text is held beside the original: it takes its share.
  tree.reset();
  std::optional<std::string> countable = withCountableExponents(text);
  if (!countable || countable->size() > allowance - text.size()) return nullptr;
  tree = std::make_unique<Tree>();
  tree->budget.limitTo(allowance - text.size() - countable->size());
  if (parseExactly(*countable, *tree) != Parsed::decoded) return nullptr;
  return tree;
}

}  // namespace kelvo::json::decoding
