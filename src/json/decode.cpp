// Decoding: the only file that calls the JSON parsers.
//
// simdjson's validating parser reads the text and its result is copied into
// Boost.JSON values. A text whose numbers simdjson cannot carry (an integer
// beyond 64 bits) or whose meaning hangs on the exact literal (a number that
// rounds to -2^63 or to zero) is decoded again by Boost.JSON's parser, with
// each of its numbers re-read from the literal. Both paths build through one
// value_stack, so a repeated key keeps the member Boost.JSON keeps (the last).
#include "json/json.h"

#include "json/tree.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

namespace kelvo::json {

namespace {

namespace sj = simdjson;
using boost::json::value_stack;

constexpr double kMinInt64 = -9223372036854775808.0;  // -2^63

/// True when the number `literal` (valid JSON) lies below -2^63. Only called for
/// literals that round to -2^63, so the digits are compared, never converted.
bool belowMinInt64(std::string_view literal) {
  if (literal.empty() || literal[0] != '-') return false;
  std::string digits;  // significant digits, without the decimal point
  long long pointAt = 0;  // the decimal point sits after this many of `digits`
  bool seenPoint = false;
  std::size_t i = 1;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    char c = literal[i];
    if (c == '.') {
      seenPoint = true;
    } else if (digits.empty() && c == '0') {
      if (seenPoint) --pointAt;  // a leading zero after the point shifts it
    } else {
      digits += c;
      if (!seenPoint) ++pointAt;
    }
  }
  long long exponent = 0;
  if (i < literal.size()) {
    bool negative = false;
    for (++i; i < literal.size(); ++i) {
      char c = literal[i];
      if (c == '-') negative = true;
      else if (c >= '0' && c <= '9' && exponent < 1'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return false;
  static constexpr std::string_view kTwoTo63 = "9223372036854775808";  // 19 digits
  long long magnitude = pointAt + exponent;  // digits before the point
  if (magnitude != static_cast<long long>(kTwoTo63.size())) return magnitude > static_cast<long long>(kTwoTo63.size());
  int order = digits.compare(0, kTwoTo63.size(), kTwoTo63);
  return order > 0 || (order == 0 && digits.size() > kTwoTo63.size());
}

// simdjson copies the text and indexes it beside the value it yields, in
// buffers its parser keeps from one text to the next (fresh ones for every
// text would cost more than the parsing); a text larger than this is left to
// Boost.JSON's parser, which needs neither, so that one huge line costs no more
// memory than the line and its value, and leaves none held after it.
constexpr std::size_t kSimdjsonLimit = std::size_t(16) << 20;

/// The double a number literal stands for, correctly rounded; a literal below
/// -2^63 that rounds to -2^63 becomes the next double below, so that it stays
/// outside the integers. Absent beyond the double range.
std::optional<double> numberOf(std::string_view literal) {
  // simdjson reads a lone number only with room after it; an integer literal
  // is read as a decimal so that it needs no 64-bit range.
  thread_local std::string padded;
  padded.clear();  // not assign("["): GCC 12 warns of a bogus overlap there at -O3
  padded.push_back('[');
  padded.append(literal);
  if (literal.find_first_of(".eE") == std::string_view::npos) padded.append(".0");
  padded.append("]");
  // A literal of thousands of digits gets a parser of its own, so that the
  // kept one stays small.
  thread_local sj::dom::parser kept(4096);
  std::optional<sj::dom::parser> own;
  sj::dom::parser& parser = padded.size() <= 4096 ? kept : own.emplace();
  double d;
  if (parser.parse(padded).at(0).get_double().get(d) != sj::SUCCESS) return std::nullopt;
  if (d == kMinInt64 && belowMinInt64(literal)) d = std::nextafter(d, -INFINITY);
  return d;
}

/// Copies simdjson's document into Boost.JSON values. False where a number
/// must be re-read from its literal.
bool build(sj::dom::element element, value_stack& stack) {
  switch (element.type()) {
    case sj::dom::element_type::OBJECT: {
      sj::dom::object object;
      if (element.get(object) != sj::SUCCESS) return false;
      std::size_t n = 0;
      for (sj::dom::key_value_pair member : object) {
        stack.push_key({member.key.data(), member.key.size()});
        if (!build(member.value, stack)) return false;
        ++n;
      }
      stack.push_object(n);
      return true;
    }
    case sj::dom::element_type::ARRAY: {
      sj::dom::array array;
      if (element.get(array) != sj::SUCCESS) return false;
      std::size_t n = 0;
      for (sj::dom::element item : array) {
        if (!build(item, stack)) return false;
        ++n;
      }
      stack.push_array(n);
      return true;
    }
    case sj::dom::element_type::STRING: {
      std::string_view s = element.get_string().value_unsafe();
      stack.push_string({s.data(), s.size()});
      return true;
    }
    case sj::dom::element_type::INT64: stack.push_int64(element.get_int64().value_unsafe()); return true;
    case sj::dom::element_type::UINT64: stack.push_uint64(element.get_uint64().value_unsafe()); return true;
    case sj::dom::element_type::DOUBLE: {
      double d = element.get_double().value_unsafe();
      // -2^63 may be a literal just below it, and zero one whose exponent
      // Boost.JSON finds too long (0e9999999999): both are settled by the literal.
      if (d == kMinInt64 || d == 0) return false;
      stack.push_double(d);
      return true;
    }
    case sj::dom::element_type::BOOL: stack.push_bool(element.get_bool().value_unsafe()); return true;
    case sj::dom::element_type::NULL_VALUE: stack.push_null(); return true;
  }
  return false;
}

/// The offset of the quote that closes the string around `from`, or the
/// text's end: the first quote after it with an even run of backslashes before.
std::size_t closingQuote(std::string_view text, std::size_t from) {
  for (std::size_t i = from; (i = text.find('"', i)) != std::string_view::npos; ++i) {
    std::size_t backslashes = 0;
    while (i > backslashes && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return text.size();
}

/// Boost.JSON's own value builder, with every number re-read from its literal.
///
/// The stack would hold a string that arrives in parts (any with an escape)
/// once more beside the value and then copy it, so a long one (a memo's
/// content) would be there three times with the text. Such a string is
/// written straight into a string of the value's storage instead, sized from
/// the text once it is known to be long, and stands in the stack as a marker
/// (bytes that are not UTF-8, so no decoded string is one) until the value is
/// complete. The text is fed in chunks, so that the parser is known to be
/// within the chunk being fed.
struct ExactNumbers {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  using sv = boost::json::string_view;
  using ec_t = boost::json::error_code;

  value_stack stack;
  boost::json::storage_ptr sp;  // the value's
  std::string number;  // the literal so far, when it arrives in parts
  std::string_view text;
  std::size_t chunkBegin = 0;  // the offset of the chunk being fed
  std::string partial;  // a string so far, while it is short
  std::optional<boost::json::string> longString;  // a long string so far
  std::vector<boost::json::string> longStrings;  // complete, in marker order

  static constexpr std::size_t kLongString = std::size_t(1) << 20;
  static constexpr char kMarker = '\xff';

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t n, ec_t&) { return stack.push_object(n), true; }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t n, ec_t&) { return stack.push_array(n), true; }
  bool on_key_part(sv s, std::size_t, ec_t&) { return stack.push_chars(s), true; }
  bool on_key(sv s, std::size_t, ec_t&) { return stack.push_key(s), true; }
  bool on_string_part(sv s, std::size_t total, ec_t&) {
    if (longString) return longString->append(s), true;
    if (total < kLongString) return partial.append(s.data(), s.size()), true;
    // What is still to come is at most the rest of the string's literal
    // from the start of this chunk, which the parser has reached.
    longString.emplace(sp);
    longString->reserve(total + closingQuote(text, chunkBegin) - chunkBegin);
    longString->append(partial);
    longString->append(s);
    partial.clear();
    return true;
  }
  bool on_string(sv s, std::size_t, ec_t&) {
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

std::optional<Value> decodeExactly(std::string_view text, boost::json::storage_ptr sp) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<ExactNumbers> parser(options);
  ExactNumbers& handler = parser.handler();
  handler.stack.reset(sp);
  handler.sp = std::move(sp);
  handler.text = text;
  constexpr std::size_t kChunk = ExactNumbers::kLongString;
  boost::json::error_code ec;
  for (std::size_t at = 0;; at += kChunk) {
    handler.chunkBegin = at;
    std::size_t size = std::min(kChunk, text.size() - at);
    bool more = at + size < text.size();
    std::size_t used = parser.write_some(more, text.data() + at, size, ec);
    if (ec || used != size) return std::nullopt;
    if (!more) break;
  }
  if (!parser.done()) return std::nullopt;
  std::optional<Value> value = handler.stack.release();
  if (!handler.longStrings.empty()) handler.placeLongStrings(*value);
  return value;
}

std::optional<Value> parseStrict(std::string_view text, const boost::json::storage_ptr& sp) {
  if (text.size() <= kSimdjsonLimit) {
    thread_local sj::dom::parser parser(kSimdjsonLimit);
    if (parser.max_depth() != kMaxDepth &&
        parser.allocate(std::min(text.size() + 4096, parser.max_capacity()), kMaxDepth) != sj::SUCCESS)
      return std::nullopt;
    sj::dom::element root;
    sj::error_code error = parser.parse(text.data(), text.size(), true).get(root);
    if (error == sj::SUCCESS) {
      value_stack stack;
      stack.reset(sp);
      if (build(root, stack)) return stack.release();
    } else if (error != sj::NUMBER_ERROR) {
      return std::nullopt;
    }
  }
  return decodeExactly(text, sp);
}

}  // namespace

Document decodeContainer(std::string_view text) {
  try {
    auto tree = std::make_unique<Document::Tree>();
    auto value = parseStrict(text, tree->root.storage());
    if (!value || !(value->is_object() || value->is_array())) return {};
    tree->root = std::move(*value);  // the same arena on both sides: a move, not a copy
    return Document(std::move(tree));
  } catch (const std::exception&) {
    return {};  // out of memory while building the value
  }
}

Document decodeObject(std::string_view text) {
  Document document = decodeContainer(text);
  if (document && !document.root().is_object()) return {};
  return document;
}

}  // namespace kelvo::json
