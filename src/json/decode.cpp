// Decoding: the only file that calls the JSON parsers.
//
// simdjson's validating parser reads the text and its result is copied into
// Boost.JSON values. A text whose numbers simdjson cannot carry (an integer
// beyond 64 bits) or whose meaning hangs on the exact literal (a number that
// rounds to -2^63), and a text too large for simdjson's buffers to be worth
// their memory, is decoded by Boost.JSON's parser instead, with each of its
// numbers re-read from the literal. Both paths build through one value_stack,
// so a repeated key keeps the member Boost.JSON keeps (the last).
//
// Every text gets one allowance of memory (kDecodeSlack and eight times its
// size): what simdjson may touch is worked out before it runs, and what the
// tree takes is counted as it grows (json/tree.h), so that a text whose value
// would need more is refused instead of taking the memory.
#include "json/json.h"

#include "json/tree.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::json {

namespace {

namespace sj = simdjson;
using boost::json::value_stack;

constexpr double kMinInt64 = -9223372036854775808.0;  // -2^63

/// simdjson reads texts up to this size; a larger one goes to Boost.JSON's
/// parser, which needs no buffers beside the value.
constexpr std::size_t kSimdjsonLimit = std::size_t(16) << 20;
/// simdjson's parser is kept from one text to the next for texts it touches
/// at most this much of (see simdjsonCost): fresh buffers for every text would
/// cost more in page faults than the parsing. A text that may touch more gets
/// a parser of its own, given back when it is done, so that what is kept
/// after any text stays this small.
constexpr std::size_t kKeptCost = std::size_t(24) << 20;
/// Below this size the bound is reckoned from the size alone.
constexpr std::size_t kCountedSize = std::size_t(1) << 20;
/// What simdjson touches for a text of n bytes is at most this many times n
/// (its copy of the text, its index and tape, the strings); measured 12.1 for
/// the densest texts there are, such as [1,1,1,...].
constexpr std::size_t kSimdjsonBytesPerByte = 13;
/// simdjson counts a scalar innermost as one more level than Boost.JSON does.
constexpr std::size_t kSimdjsonDepth = kMaxDepth + 1;

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturatingTimes(std::size_t factor, std::size_t n) {
  return n > std::numeric_limits<std::size_t>::max() / factor ? std::numeric_limits<std::size_t>::max() : factor * n;
}

/// All the memory that decoding `size` bytes may take, the text included.
std::size_t allowanceFor(std::size_t size) { return saturatingAdd(saturatingTimes(8, size), kDecodeSlack); }

/// A bound on what simdjson's parse of `text` touches. Every value and every
/// key stands right after one of [ { , : (or is the whole text), so their
/// count bounds the index entries, the tape words and the string headers: at
/// most 33 bytes each, beside the copy of the text and the string contents.
/// Counting them costs a pass over the text, worth it only for a large one.
std::size_t simdjsonCost(std::string_view text) {
  if (text.size() <= kCountedSize) return kSimdjsonBytesPerByte * text.size();
  std::size_t openings = 1;
  for (char c : text) openings += c == ',' || c == ':' || c == '[' || c == '{';
  return std::min(kSimdjsonBytesPerByte * text.size(), 2 * text.size() + 33 * openings);
}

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

/// The double a number literal stands for, correctly rounded; a literal below
/// -2^63 that rounds to -2^63 becomes the next double below, so that it stays
/// outside the integers. Absent beyond the double range, and for a text that
/// is no JSON number.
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
  sj::dom::array array;
  if (parser.parse(padded).get(array) != sj::SUCCESS || array.size() != 1) return std::nullopt;
  double d;
  if (array.at(0).get_double().get(d) != sj::SUCCESS) return std::nullopt;
  if (d == kMinInt64 && belowMinInt64(literal)) d = std::nextafter(d, -INFINITY);
  return d;
}

/// How copying simdjson's document ended.
enum class Built { done, needsLiterals };

/// Copies simdjson's document into Boost.JSON values, `depth` containers
/// deep. needsLiterals where a number must be re-read from its literal;
/// throws std::bad_alloc when the tree's budget runs out, and refuses
/// (std::nullopt) nesting beyond kMaxDepth.
std::optional<Built> build(sj::dom::element element, value_stack& stack, std::size_t depth) {
  switch (element.type()) {
    case sj::dom::element_type::OBJECT: {
      sj::dom::object object;
      if (depth == kMaxDepth || element.get(object) != sj::SUCCESS) return std::nullopt;
      std::size_t n = 0;
      for (sj::dom::key_value_pair member : object) {
        stack.push_key({member.key.data(), member.key.size()});
        auto built = build(member.value, stack, depth + 1);
        if (built != Built::done) return built;
        ++n;
      }
      stack.push_object(n);
      return Built::done;
    }
    case sj::dom::element_type::ARRAY: {
      sj::dom::array array;
      if (depth == kMaxDepth || element.get(array) != sj::SUCCESS) return std::nullopt;
      std::size_t n = 0;
      for (sj::dom::element item : array) {
        auto built = build(item, stack, depth + 1);
        if (built != Built::done) return built;
        ++n;
      }
      stack.push_array(n);
      return Built::done;
    }
    case sj::dom::element_type::STRING: {
      std::string_view s = element.get_string().value_unsafe();
      stack.push_string({s.data(), s.size()});
      return Built::done;
    }
    case sj::dom::element_type::INT64: stack.push_int64(element.get_int64().value_unsafe()); return Built::done;
    case sj::dom::element_type::UINT64: stack.push_uint64(element.get_uint64().value_unsafe()); return Built::done;
    case sj::dom::element_type::DOUBLE: {
      double d = element.get_double().value_unsafe();
      // -2^63 may be a literal just below it, which the literal settles.
      if (d == kMinInt64) return Built::needsLiterals;
      stack.push_double(d);
      return Built::done;
    }
    case sj::dom::element_type::BOOL: stack.push_bool(element.get_bool().value_unsafe()); return Built::done;
    case sj::dom::element_type::NULL_VALUE: stack.push_null(); return Built::done;
  }
  return std::nullopt;
}

/// Whether simdjson's error says that the text is not JSON. Any other (a
/// number it cannot carry, a limit of its own) leaves the verdict to
/// Boost.JSON's parser.
bool malformed(sj::error_code error) {
  switch (error) {
    case sj::TAPE_ERROR:
    case sj::DEPTH_ERROR:
    case sj::STRING_ERROR:
    case sj::T_ATOM_ERROR:
    case sj::F_ATOM_ERROR:
    case sj::N_ATOM_ERROR:
    case sj::UTF8_ERROR:
    case sj::EMPTY:
    case sj::UNESCAPED_CHARS:
    case sj::UNCLOSED_STRING: return true;
    default: return false;
  }
}

/// How a decoding attempt ended.
enum class Attempt { decoded, refused, retry };

/// Decodes `text` with simdjson into `tree`, whose budget is what is left of
/// the allowance once simdjson's own memory is set aside. retry where the
/// literals are needed, or where the tree outgrew the budget (Boost.JSON's
/// parser then has simdjson's share too).
Attempt decodeWithSimdjson(std::string_view text, Document::Tree& tree) {
  const std::size_t allowance = allowanceFor(text.size());
  const std::size_t touched = simdjsonCost(text);
  const std::size_t cost = saturatingAdd(touched, text.size());
  if (cost >= allowance) return Attempt::retry;
  tree.budget.limitTo(allowance - cost);

  thread_local sj::dom::parser kept(kSimdjsonLimit);
  std::optional<sj::dom::parser> own;
  sj::dom::parser& parser = touched <= kKeptCost ? kept : own.emplace(text.size());
  if (parser.max_depth() != kSimdjsonDepth &&
      parser.allocate(std::min(text.size(), parser.max_capacity()), kSimdjsonDepth) != sj::SUCCESS)
    return Attempt::refused;
  sj::dom::element root;
  sj::error_code error = parser.parse(text.data(), text.size(), true).get(root);
  if (error != sj::SUCCESS) return malformed(error) ? Attempt::refused : Attempt::retry;
  try {
    value_stack stack(boost::json::storage_ptr(&tree.budget));
    stack.reset(tree.root.storage());
    auto built = build(root, stack, 0);
    if (!built) return Attempt::refused;
    if (*built == Built::needsLiterals) return Attempt::retry;
    tree.root = stack.release();  // the same arena on both sides: a move, not a copy
    return Attempt::decoded;
  } catch (const std::bad_alloc&) {
    return Attempt::retry;
  }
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
Parsed parseExactly(std::string_view text, Document::Tree& tree) {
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

/// The digits of a number literal's exponent, leading zeros left out; empty
/// when it has none.
std::string_view exponentDigits(std::string_view literal) {
  std::size_t e = literal.find_first_of("eE");
  if (e == std::string_view::npos) return {};
  std::string_view digits = literal.substr(e + 1);
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

/// The text with every number whose exponent has more digits than Boost.JSON's
/// parser counts written as the double it stands for (a zero, in any text of
/// a sane size), which the parser then reads as the same double. Absent when
/// one of them stands for no double (beyond the range, or no number at all),
/// and when there is none, as the text is then refused for another reason.
std::optional<std::string> withCountableExponents(std::string_view text) {
  constexpr std::size_t kCountable = 9;  // below INT_MAX, which Boost.JSON's counter holds
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t copied = 0;  // text before this offset is in `out`
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      i = closingQuote(text, i + 1) + 1;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_not_of("+-.eE0123456789", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view literal = text.substr(i, end - i);
    if (exponentDigits(literal).size() > kCountable) {
      auto d = numberOf(literal);
      if (!d) return std::nullopt;
      char written[40];
      std::snprintf(written, sizeof written, "%.17e", *d);
      out.append(text.substr(copied, i - copied));
      out.append(written);
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

/// Decodes `text` with Boost.JSON's parser into a fresh tree, within the
/// text's whole allowance.
std::unique_ptr<Document::Tree> decodeExactly(std::string_view text) {
  auto tree = std::make_unique<Document::Tree>();
  const std::size_t allowance = allowanceFor(text.size());
  tree->budget.limitTo(allowance - text.size());
  switch (parseExactly(text, *tree)) {
    case Parsed::decoded: return tree;
    case Parsed::refused: return nullptr;
    case Parsed::exponentTooLong: break;
  }
  // The rewritten text is held beside the original: it takes its share.
  tree = std::make_unique<Document::Tree>();
  tree->budget.limitTo(allowance - 2 * text.size());
  std::optional<std::string> countable = withCountableExponents(text);
  if (!countable || parseExactly(*countable, *tree) != Parsed::decoded) return nullptr;
  return tree;
}

}  // namespace

Document decodeContainer(std::string_view text) {
  try {
    std::unique_ptr<Document::Tree> tree;
    if (text.size() <= kSimdjsonLimit) {
      tree = std::make_unique<Document::Tree>();
      switch (decodeWithSimdjson(text, *tree)) {
        case Attempt::decoded: break;
        case Attempt::refused: return {};
        case Attempt::retry: tree.reset(); break;
      }
    }
    if (!tree) tree = decodeExactly(text);
    if (!tree || !(tree->root.is_object() || tree->root.is_array())) return {};
    tree->budget.lift();
    return Document(std::move(tree));
  } catch (const std::exception&) {
    return {};  // out of memory, or past the text's allowance
  }
}

Document decodeObject(std::string_view text) {
  Document document = decodeContainer(text);
  if (document && !document.root().is_object()) return {};
  return document;
}

}  // namespace kelvo::json
