// Decoding, the way in: simdjson's path here, the literal-reading path in
// exact_parser.cpp, the number literals in number_literals.cpp. These three
// files are the only ones that call the JSON parsers. simdjson's validating
// parser reads the text and its result is copied into Boost.JSON values; the
// texts it cannot carry or is not worth its memory for go to Boost.JSON's
// parser. src/json/README.md says which path takes what, and how the
// allowance of each text is shared between them.
#include "json/decode.h"

#include "json/decoding.h"
#include "json/tree.h"

#include <boost/json/value_stack.hpp>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace kelvo::json {

namespace {

namespace sj = simdjson;
using boost::json::value_stack;
using decoding::kMinInt64;

/// What the allowance of a text of `size` bytes leaves for its decoded value
/// once simdjson has touched `touched` bytes beside the text; 0 for nothing.
std::size_t roomForValue(std::size_t size, std::size_t touched) {
  const std::size_t spent = decoding::saturatingAdd(touched, size), allowance = decoding::allowanceFor(size);
  return spent < allowance ? allowance - spent : 0;
}

/// A bound on what simdjson's parse of `text` touches: its index and tape,
/// the strings, and its copy of the text unless `room` (zero bytes readable
/// after the text) lets it parse the text where it stands.
std::size_t simdjsonCost(std::string_view text, std::size_t room);

/// Whether simdjson's error says that the text is not JSON. Any other (a
/// number it cannot carry, a nesting it counts otherwise, a limit of its
/// own) leaves the verdict to Boost.JSON's parser.
bool malformed(sj::error_code error);

/// Parses `text` with simdjson (a text that starts with a byte order mark is
/// refused as malformed): with the parser kept from one text to the next, or,
/// for a text that may touch more (`touched`, its simdjsonCost) than that
/// parser is let keep, with one of its own in `own`. `root` is good until the
/// next parse with the kept parser, or until `own` goes.
sj::error_code parseWithSimdjson(std::string_view text, std::size_t room, std::size_t touched,
                                 std::optional<sj::dom::parser>& own, sj::dom::element& root);

/// simdjson reads texts up to this size; a larger one goes to Boost.JSON's
/// parser, which needs no buffers beside the value.
constexpr std::size_t kSimdjsonLimit = std::size_t(16) << 20;
/// simdjson's parser is kept from one text to the next for texts it touches
/// at most this much of (see simdjsonCost), so that what is kept after any
/// text stays small; a text that may touch more gets a parser of its own.
constexpr std::size_t kKeptCost = std::size_t(16) << 20;
/// What simdjson touches for a text of n bytes is at most this many times n
/// (its copy of the text, its index and tape, the strings), for the densest texts.
constexpr std::size_t kSimdjsonBytesPerByte = 13;
/// Up to this size the bound is reckoned from the size alone: the worst case
/// is kept then, and only a larger text is worth a pass to count its values.
constexpr std::size_t kCountedSize = kKeptCost / kSimdjsonBytesPerByte;
/// simdjson counts a scalar innermost as one more level than Boost.JSON
/// does: at this depth it never takes more than kMaxDepth containers, and a
/// text it finds too deep goes to the exact parser, which counts containers.
constexpr std::size_t kSimdjsonDepth = kMaxDepth;

/// How copying simdjson's document ended.
enum class Built { done, needsLiterals };

/// Copies simdjson's document into Boost.JSON values. needsLiterals where a
/// number must be re-read from its literal; throws std::bad_alloc when the
/// tree's budget runs out.
std::optional<Built> build(sj::dom::element element, value_stack& stack) {
  switch (element.type()) {
    case sj::dom::element_type::OBJECT: {
      sj::dom::object object;
      if (element.get(object) != sj::SUCCESS) return std::nullopt;
      std::size_t n = 0;
      for (sj::dom::key_value_pair member : object) {
        stack.push_key({member.key.data(), member.key.size()});
        auto built = build(member.value, stack);
        if (built != Built::done) return built;
        ++n;
      }
      stack.push_object(n);
      return Built::done;
    }
    case sj::dom::element_type::ARRAY: {
      sj::dom::array array;
      if (element.get(array) != sj::SUCCESS) return std::nullopt;
      std::size_t n = 0;
      for (sj::dom::element item : array) {
        auto built = build(item, stack);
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
    // A type of a later simdjson (4's BIGINT, which only number_as_string
    // gives): the literal settles it.
    default: return Built::needsLiterals;
  }
}

/// How a decoding attempt ended.
enum class Attempt { decoded, refused, retry };

/// Decodes `text` with simdjson into `tree`, whose budget is what is left of
/// the allowance once simdjson's own memory is set aside. retry where the
/// literals are needed, or where the tree outgrew the budget (Boost.JSON's
/// parser then has simdjson's share too).
Attempt decodeWithSimdjson(std::string_view text, std::size_t room, Tree& tree) {
  const std::size_t touched = simdjsonCost(text, room);
  const std::size_t left = roomForValue(text.size(), touched);
  if (left == 0) return Attempt::retry;
  tree.budget.limitTo(left);

  std::optional<sj::dom::parser> own;
  sj::dom::element root;
  sj::error_code error = parseWithSimdjson(text, room, touched, own, root);
  if (error != sj::SUCCESS) return malformed(error) ? Attempt::refused : Attempt::retry;
  try {
    value_stack stack(boost::json::storage_ptr(&tree.budget));
    stack.reset(tree.root.storage());
    auto built = build(root, stack);
    if (!built) return Attempt::refused;
    if (*built == Built::needsLiterals) return Attempt::retry;
    tree.root = stack.release();  // the same arena on both sides: a move, not a copy
    return Attempt::decoded;
  } catch (const std::bad_alloc&) {
    return Attempt::retry;
  }
}

}  // namespace

namespace {

std::size_t simdjsonCost(std::string_view text, std::size_t room) {
  // Its copy of the text, unless it parses the text where it stands.
  const std::size_t copy = room >= sj::SIMDJSON_PADDING ? 0 : text.size();
  if (text.size() <= kCountedSize) return (kSimdjsonBytesPerByte - 1) * text.size() + copy;
  // Every value and every key stands right after one of [ { , : (or is the
  // whole text), so their count bounds the index entries, the tape words and
  // the string headers: at most 33 bytes each, beside the string contents.
  std::size_t openings = 1;
  // Counted in blocks of 255 bytes into one byte, a form compilers vectorise.
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::string_view block = text.substr(at, 255);
    unsigned char inBlock = 0;
    for (unsigned char c : block) inBlock += (c == ',') | (c == ':') | (c == '[') | (c == '{');
    openings += inBlock;
  }
  return std::min((kSimdjsonBytesPerByte - 1) * text.size(), text.size() + 33 * openings) + copy;
}

bool malformed(sj::error_code error) {
  switch (error) {
    case sj::TAPE_ERROR:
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

sj::error_code parseWithSimdjson(std::string_view text, std::size_t room, std::size_t touched,
                                 std::optional<sj::dom::parser>& own, sj::dom::element& root) {
  if (text.size() > kSimdjsonLimit) return sj::CAPACITY;
  // A UTF-8 byte order mark is no JSON. simdjson skips one from some version
  // on (3.12 does, 3.0 does not) and Boost.JSON refuses it: refused here as a
  // text of the wrong structure, it is refused on every path with every simdjson.
  if (text.starts_with("\xEF\xBB\xBF")) return sj::TAPE_ERROR;
  thread_local sj::dom::parser kept(kSimdjsonLimit);
  sj::dom::parser& parser = touched <= kKeptCost ? kept : own.emplace(text.size());
  if (parser.max_depth() != kSimdjsonDepth &&
      parser.allocate(std::min(text.size(), parser.max_capacity()), kSimdjsonDepth) != sj::SUCCESS)
    return sj::MEMALLOC;
  return parser.parse(text.data(), text.size(), room < sj::SIMDJSON_PADDING).get(root);
}

}  // namespace

Decoded decodeContainer(std::string_view text, std::size_t room) {
  try {
    std::unique_ptr<Tree> tree;
    if (text.size() <= kSimdjsonLimit) {
      tree = std::make_unique<Tree>();
      switch (decodeWithSimdjson(text, room, *tree)) {
        case Attempt::decoded: break;
        case Attempt::refused: return {};
        case Attempt::retry: tree.reset(); break;
      }
    }
    if (!tree) tree = decoding::decodeExactly(text);
    if (!tree || !(tree->root.is_object() || tree->root.is_array())) return {};
    tree->budget.lift();
    return Decoded(std::move(tree));
  } catch (const std::exception&) {
    return {};  // out of memory, or past the text's allowance
  }
}

std::size_t decodeAllowance(std::size_t size) { return decoding::allowanceFor(size); }

bool validUtf8(std::string_view text) { return sj::validate_utf8(text.data(), text.size()); }

Document decodeObject(std::string_view text, std::size_t room) { return Document(decodeContainer(text, room)); }

}  // namespace kelvo::json
